/** @type {import('tailwindcss').Config} */

// Colours come from the variables in src/index.css so that toggling the
// `dark` class on the root swaps the whole palette at once.
const hsl = (name) => `hsl(var(--${name}) / <alpha-value>)`;

export default {
  darkMode: 'class',
  content: ['./index.html', './src/**/*.{ts,tsx}'],
  theme: {
    extend: {
      colors: {
        background: hsl('background'),
        foreground: hsl('foreground'),
        card: { DEFAULT: hsl('card'), border: hsl('card-border') },
        primary: { foreground: hsl('primary-foreground') },
        amber: {
          accent: hsl('accent-amber'),
          'accent-foreground': hsl('accent-amber-foreground'),
        },
        success: hsl('success'),
        warning: hsl('warning'),
        danger: hsl('danger'),
        secondary: { DEFAULT: hsl('secondary'), foreground: hsl('secondary-foreground') },
        muted: { DEFAULT: hsl('muted'), foreground: hsl('muted-foreground') },
        destructive: { DEFAULT: hsl('destructive'), foreground: hsl('destructive-foreground') },
        border: hsl('border'),
        input: hsl('input'),
        ring: hsl('ring'),
        panel: hsl('panel-bg'),
        'glass-stroke': hsl('glass-stroke'),
      },
      borderRadius: {
        lg: 'var(--radius)',
        md: 'calc(var(--radius) - 2px)',
      },
      fontFamily: {
        sans: [
          'Inter',
          '-apple-system',
          'BlinkMacSystemFont',
          '"SF Pro Text"',
          '"PingFang SC"',
          '"Helvetica Neue"',
          '"Microsoft YaHei"',
          'sans-serif',
        ],
      },
    },
  },
  plugins: [],
};
