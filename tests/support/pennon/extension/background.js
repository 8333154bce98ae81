// One native-messaging port to the host; replies are matched to requests in
// order, as the host answers one request at a time. "origin" is the
// browser's sender origin, never the page's own text.
const hostName = "org.velka.pennon";
let port = null;
const waiting = [];

function connect() {
  port = chrome.runtime.connectNative(hostName);
  port.onMessage.addListener((reply) => {
    const respond = waiting.shift();
    if (respond)
      respond(reply);
  });
  port.onDisconnect.addListener(() => {
    const error = chrome.runtime.lastError ? chrome.runtime.lastError.message : "disconnected";
    port = null;
    while (waiting.length)
      waiting.shift()({error: error});
  });
}

chrome.runtime.onMessage.addListener((request, sender, respond) => {
  const message = {};
  for (const key of Object.keys(request || {}))
    message[key] = String(request[key]);
  message.origin = sender.origin;
  if (!port)
    connect();
  waiting.push(respond);
  port.postMessage(message);
  return true;
});
