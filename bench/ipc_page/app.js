// Times sequential command calls over the window's ipc scheme, each a plain
// POST whose body is an empty JSON object (a simple request, so no preflight),
// and reports the figures as the name of one last call, because the window's
// debug log records every command name.
//
// performance.now() is coarsened in WebKit, so each round is timed as a whole
// and divided rather than call by call.

window.__TESSARO__ = { emit() {} };

const CALLS = 1000;
const ROUNDS = 5;
// Lets the web process settle (code compiled, connection set up) first.
const WARM_UP = 100;

async function call() {
  const response = await fetch('ipc://localhost/get_settings', { method: 'POST', body: '{}' });
  if (response.status !== 200) throw new Error(`status ${response.status}`);
  return response.text();
}

async function round() {
  const start = performance.now();
  for (let i = 0; i < CALLS; i++) await call();
  return ((performance.now() - start) * 1000) / CALLS;
}

async function main() {
  for (let i = 0; i < WARM_UP; i++) await call();
  const means = [];
  for (let r = 0; r < ROUNDS; r++) means.push((await round()).toFixed(1));
  return `bench_ipc_mean_us_${means.join('_')}`;
}

main()
  .catch((error) => `bench_ipc_failed_${String(error).replace(/\W+/g, '_')}`)
  .then((name) => fetch(`ipc://localhost/${name}`, { method: 'POST', body: '{}' }));
