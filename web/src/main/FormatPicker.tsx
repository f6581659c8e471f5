import { useState } from 'react';
import { createPortal } from 'react-dom';
import { Button } from '../ui/Button';
import { Drawer } from '../ui/Drawer';
import { choiceLabel, formatSelector, NO_CHOICE, pickFormat, type FormatChoice, type FormatTable as Table } from './formats';
import { FormatTable } from './FormatTable';

export interface FormatPickerProps {
  table: Table;
  // The card's choice when the picker opened.
  choice: FormatChoice | undefined;
  // A new choice, or null for "自动".
  onApply: (choice: FormatChoice | null) => void;
  onClose: () => void;
}

// The formats of one card in the side drawer. Picks stay here until "应用";
// closing throws them away. Rendered into the body, since the cards' entrance
// animation would otherwise hold the drawer inside the card.
export function FormatPicker({ table, choice, onApply, onClose }: FormatPickerProps) {
  const [draft, setDraft] = useState<FormatChoice>(choice ?? NO_CHOICE);
  const ready = formatSelector(draft) !== null;
  return createPortal(
    <Drawer open onClose={onClose} side="right" width={560} title="选择格式">
      <div className="flex min-h-full flex-col">
        <div className="flex-1 px-4 pb-4 pt-2">
          <FormatTable table={table} choice={draft} onPick={(format) => setDraft((d) => pickFormat(d, format))} />
        </div>
        <footer className="sticky bottom-0 flex items-center gap-2 border-t border-card-border bg-card/[0.92] px-5 py-3 backdrop-blur">
          <span className="num min-w-0 flex-1 truncate text-[11.5px] text-muted-foreground" aria-live="polite">
            {ready ? `已选: ${choiceLabel(draft)}` : '请选择一个视频格式'}
          </span>
          <Button variant="outline" size="sm" onClick={() => onApply(null)}>
            自动
          </Button>
          <Button variant="gradient" size="sm" disabled={!ready} onClick={() => onApply(draft)}>
            应用
          </Button>
        </footer>
      </div>
    </Drawer>,
    document.body,
  );
}
