(function () {
  "use strict";
  try {
    // WebView2's side of the host bridge, in the top document of the program's local pages only.
    // The engine has no script world of the host's own, so this only carries calls: the host
    // tells who posted from the engine's record of the sending document, never from the message.
    // To the host: {id, cmd, args}; back: {id, ok, value} (value: the answer, or the refusal text).
    if (window !== window.top || location.protocol !== "qv:" || location.host !== "localhost") return;
    var channel = window.chrome && window.chrome.webview;
    if (!channel) return;
    var post = channel.postMessage.bind(channel);
    var root = document;
    var Json = JSON;
    var Event = CustomEvent;

    channel.addEventListener("message", function (event) {
      var reply = event.data;
      if (!reply || typeof reply.id !== "number") return;
      try {
        root.dispatchEvent(new Event("qv-bridge-reply", {
          detail: Json.stringify({ id: reply.id, ok: reply.ok === true, value: reply.value })
        }));
      } catch (e) {}
    });

    root.addEventListener("qv-bridge-call", function (event) {
      var request;
      try {
        request = Json.parse(String(event.detail));
      } catch (e) {
        return;
      }
      if (!request || typeof request.id !== "number" || typeof request.cmd !== "string") return;
      post({ id: request.id, cmd: request.cmd, args: request.args === undefined ? {} : request.args });
    });
  } catch (e) {}
})();
