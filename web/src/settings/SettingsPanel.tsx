// The drawer's content. It is mounted from start-up on, also while the drawer
// is closed; its fields come with the settings work.
export function SettingsPanel() {
  return <div className="p-5" />;
}
