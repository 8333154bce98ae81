// Relays the page's requests to the service worker and its replies back.
window.addEventListener("message", (event) => {
  if (event.source !== window || !event.data)
    return;
  if (event.data.pennon === "hello") {
    window.postMessage({pennon: "ready"}, "*");
    return;
  }
  if (event.data.pennon !== "request")
    return;
  chrome.runtime.sendMessage(event.data.request, (reply) => {
    window.postMessage({pennon: "reply", reply: reply || {error: String(chrome.runtime.lastError && chrome.runtime.lastError.message)}}, "*");
  });
});
