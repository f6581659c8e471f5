export interface AppLogoProps {
  size?: number;
  className?: string;
}

// The gradient's id carries the size: two logos of different sizes on one
// page must not resolve each other's definition.
export function AppLogo({ size = 24, className }: AppLogoProps) {
  const gradient = `tessaro-logo-gradient-${size}`;
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      aria-hidden="true"
      focusable="false"
      className={className}
    >
      <defs>
        <linearGradient id={gradient} x1="0" y1="0" x2="1" y2="1">
          <stop offset="0%" stopColor="#D97706" />
          <stop offset="50%" stopColor="#CA8A04" />
          <stop offset="100%" stopColor="#EAB308" />
        </linearGradient>
      </defs>
      <path
        d="M3 12 C6 7, 11 6, 15 10 C18 7, 22 8, 21 12 C19 16, 14 15, 12 12 C10 15, 5 16, 3 12Z"
        fill={`url(#${gradient})`}
      />
      <path d="M3 12 C1 13, 1 15, 3 14" fill="hsl(24 10% 18%)" fillOpacity={0.7} />
    </svg>
  );
}
