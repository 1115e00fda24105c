// Serves the front-end page (test fixture). Listens on every interface so that the same
// page can be loaded from the allowed origin (localhost) and from a refused one (127.0.0.1).
'use strict';
const http = require('node:http');
const fs = require('node:fs');
const path = require('node:path');

const port = Number(process.env.FRONT_PORT || 3021);
const root = path.join(__dirname, 'page');
const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8' };
const files = { '/': 'index.html', '/index.html': 'index.html', '/app.js': 'app.js' };

http
  .createServer((req, res) => {
    const name = files[new URL(req.url, 'http://x').pathname];
    if (!name) {
      res.writeHead(404).end();
      return;
    }
    const body = fs.readFileSync(path.join(root, name));
    res.writeHead(200, { 'Content-Type': types[path.extname(name)], 'Cache-Control': 'no-store' });
    res.end(body);
  })
  .listen(port, () => console.log(`front end on port ${port}`));
