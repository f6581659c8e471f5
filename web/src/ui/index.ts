export { Button, type ButtonProps, type ButtonSize, type ButtonVariant } from './Button';
export { Badge, type BadgeProps, type BadgeVariant } from './Badge';
export { Progress, clampPercent, type ProgressProps, type ProgressTone } from './Progress';
export { Input, FIELD } from './Input';
export { Select } from './Select';
export { Switch, type SwitchProps } from './Switch';
export { AppLogo, type AppLogoProps } from './AppLogo';
export { cn } from './cn';
export { IconButton, type IconButtonProps } from './IconButton';
