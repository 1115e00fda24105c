'use strict';
// The service is another origin (port 3020): every call is cross-origin with credentials.
const API = 'http://localhost:3020/events';

async function storeEvent(event) {
  // A JSON content type makes the browser send a preflight first.
  const reply = await fetch(API, {
    method: 'POST',
    credentials: 'include',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(event),
  });
  return { status: reply.status, body: await reply.json() };
}

async function listEvents() {
  const reply = await fetch(API, { credentials: 'include' });
  return reply.json();
}

function show(events) {
  const list = document.getElementById('events');
  list.replaceChildren(
    ...(events || []).map((e) => {
      const item = document.createElement('li');
      item.textContent = `${e.title} | ${e.location} | ${e.date}`;
      return item;
    }),
  );
}

document.getElementById('new-event').addEventListener('submit', async (submit) => {
  submit.preventDefault();
  const status = document.getElementById('status');
  try {
    const stored = await storeEvent(Object.fromEntries(new FormData(submit.target)));
    status.textContent = `${stored.status} ${stored.body.message || stored.body.error}`;
    show(await listEvents());
  } catch (error) {
    status.textContent = `error: ${error.message}`;
  }
});
