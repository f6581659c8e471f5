import { fireEvent, render, screen } from '@testing-library/react';
import { ListVideo } from 'lucide-react';
import { describe, expect, it, vi } from 'vitest';
import { Thumbnail } from './Thumbnail';

describe('Thumbnail', () => {
  it('gives way to the icon when a cover fails, and tries a new address again', () => {
    const view = render(<Thumbnail src="https://i.example/a.jpg" icon={ListVideo} size="card" />);
    fireEvent.error(view.container.querySelector('img')!);
    expect(view.container.querySelector('img')).toBeNull();
    expect(view.container.querySelector('svg')).toBeInTheDocument();

    view.rerender(<Thumbnail src="https://i.example/b.jpg" icon={ListVideo} size="card" />);
    expect(view.container.querySelector('img')).toHaveAttribute('src', 'https://i.example/b.jpg');
  });

  it('plays from the cover only when it is given a way to play', () => {
    const play = vi.fn();
    const view = render(<Thumbnail src={null} icon={ListVideo} size="row" />);
    expect(screen.queryByRole('button')).toBeNull();
    view.rerender(<Thumbnail src={null} icon={ListVideo} size="row" onPlay={play} />);
    fireEvent.click(screen.getByRole('button', { name: '点击播放' }));
    expect(play).toHaveBeenCalledTimes(1);
  });
});
