// Placeholder until the main screen lands; the frame composes it.
export function MainScreen() {
  return <div className="mx-auto w-full max-w-[680px] p-6" />;
}
