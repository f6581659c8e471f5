// A second loopback server that plays the part of some other site.
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';

// A 1×1 PNG: an image that would load if nothing stopped the browser.
export const PIXEL_PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
  'base64',
);

export interface OtherSite {
  origin: string;
  port: number;
  // Every path asked for, in order, so a test can tell whether a request that
  // the browser should have blocked still went out.
  hits: string[];
  close(): Promise<void>;
}

// Another origin on loopback: serves the given HTML pages by path, /pixel.png,
// and a small text answer for anything else.
export async function startOtherSite(pages: Record<string, string> = {}): Promise<OtherSite> {
  const hits: string[] = [];
  const server: Server = createServer((req, res) => {
    const path = (req.url ?? '/').split('?')[0]!;
    hits.push(path);
    const page = pages[path];
    if (page !== undefined) {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(page);
    } else if (path === '/pixel.png') {
      res.writeHead(200, { 'Content-Type': 'image/png', 'Access-Control-Allow-Origin': '*' });
      res.end(PIXEL_PNG);
    } else {
      // Open to every origin, so only the page's own policy can stop a read.
      res.writeHead(200, { 'Content-Type': 'text/plain', 'Access-Control-Allow-Origin': '*' });
      res.end('other site');
    }
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    port,
    hits,
    close: () =>
      new Promise<void>((resolve, reject) => {
        server.closeAllConnections();
        server.close((e) => (e ? reject(e) : resolve()));
      }),
  };
}
