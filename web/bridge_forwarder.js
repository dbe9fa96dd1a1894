(function () {
  "use strict";
  try {
    // Runs in the host's own script world, and only in the top frame of the program's local
    // pages: the page's scripts share the document with it but none of its objects, so the only
    // way in is an event on the document, which a cross-origin frame cannot reach.
    var handler = window.webkit.messageHandlers.qvLocalBridge;
    var post = handler.postMessage.bind(handler);
    var Json = JSON;
    var Event = CustomEvent;
    var root = document;

    function reply(id, ok, value) {
      try {
        root.dispatchEvent(new Event("qv-bridge-reply", {
          detail: Json.stringify({ id: id, ok: ok, value: value === undefined ? null : value })
        }));
      } catch (e) {}
    }

    root.addEventListener("qv-bridge-call", function (event) {
      var request;
      try {
        request = Json.parse(String(event.detail));
      } catch (e) {
        return;
      }
      if (!request || typeof request.id !== "number" || typeof request.cmd !== "string") return;
      var id = request.id;
      try {
        post({ cmd: request.cmd, args: request.args === undefined ? {} : request.args }).then(
          function (value) { reply(id, true, value); },
          function (error) {
            reply(id, false, String(error && error.message !== undefined ? error.message : error));
          });
      } catch (e) {
        reply(id, false, String(e && e.message !== undefined ? e.message : e));
      }
    });
  } catch (e) {}
})();
