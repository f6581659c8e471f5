import { useRef, useState } from 'react';
import { CircleAlert, CircleCheck, LoaderCircle, ShieldCheck } from 'lucide-react';
import { useApi } from '../lib/services';
import { Button } from '../ui/Button';
import { Select } from '../ui/Select';
import { COOKIE_TEST_IDLE, runCookieTest, type CookieTestState } from './cookieTest';
import { BROWSER_OPTIONS } from '../lib/choices';
import { cookieChoice, cookiesFromChoice, optionsWith } from './fields';
import type { FieldControlProps } from './SettingsField';

export interface CookieTestProps {
  value: string | null;
  onChange: (browser: string | null) => void;
  control: FieldControlProps;
}

// The browser whose cookies yt-dlp reads, with a button that tries it at
// once. The result stays under the row until the choice changes or the next
// test runs.
export function CookieTest({ value, onChange, control }: CookieTestProps) {
  const api = useApi();
  const [result, setResult] = useState<CookieTestState>(COOKIE_TEST_IDLE);
  // A test still running when the choice changes speaks of the old browser;
  // its answer is dropped rather than shown under the new one.
  const run = useRef(0);

  const choice = cookieChoice(value);
  const testing = result.state === 'loading';

  const choose = (next: string) => {
    run.current += 1;
    setResult(COOKIE_TEST_IDLE);
    onChange(cookiesFromChoice(next));
  };

  const test = () => {
    const mine = (run.current += 1);
    void runCookieTest(value, api.testCookies, (state) => {
      if (run.current === mine) setResult(state);
    });
  };

  return (
    <div className="space-y-1.5">
      <div className="flex items-center gap-2">
        <div className="min-w-0 flex-1">
          <Select {...control} value={choice} onChange={(event) => choose(event.target.value)}>
            {optionsWith(BROWSER_OPTIONS, choice).map((option) => (
              <option key={option.value} value={option.value}>
                {option.label}
              </option>
            ))}
          </Select>
        </div>
        <Button variant="outline" size="sm" onClick={test} disabled={testing || choice === ''}>
          {testing ? (
            <LoaderCircle className="h-3.5 w-3.5 animate-spin" aria-hidden="true" />
          ) : (
            <ShieldCheck className="h-3.5 w-3.5" aria-hidden="true" />
          )}
          测试
        </Button>
      </div>
      <div aria-live="polite">
        {result.state === 'ok' && (
          <p className="flex items-start gap-1.5 text-[11.5px] leading-4 text-success">
            <CircleCheck className="mt-px h-3.5 w-3.5 shrink-0" aria-hidden="true" />
            <span className="min-w-0 break-words">{result.msg}</span>
          </p>
        )}
        {result.state === 'err' && (
          <p className="flex items-start gap-1.5 text-[11.5px] leading-4 text-danger">
            <CircleAlert className="mt-px h-3.5 w-3.5 shrink-0" aria-hidden="true" />
            <span className="min-w-0 break-words">{result.msg}</span>
          </p>
        )}
      </div>
    </div>
  );
}
