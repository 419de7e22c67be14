// Files dropped on the page from another program (a file manager). The engine gives the
// page's own drop handler such a drop's types but not its files; this script, in a script
// world of its own in every frame, hands them over. On each trusted dragenter it asks the
// shell whether the drag carries files from another program. A trusted drop of such a drag
// that comes with no files, over anything but a file input (which gets them from the engine),
// is held back from the page; the shell answers with the files of that drop (their content in
// pieces, one request each), and the page gets a drop event with a DataTransfer holding them,
// on the same target at the same point.
(function () {
  "use strict";
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.veskDrop;
  if (!channel) return;

  const bytesOf = (text) => {
    if (typeof Uint8Array.fromBase64 === "function") return Uint8Array.fromBase64(text);
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
    return bytes;
  };

  let fileDrag = false;  // the drag over this document carries files from another program

  addEventListener("dragenter", (event) => {
    if (!event.isTrusted) return;
    channel.postMessage("query").then((count) => {
      fileDrag = count > 0;
      // The page's world lists the drag's types by this answer (file-drag-types.js).
      dispatchEvent(new CustomEvent(fileDrag ? "vesk-files-dragged" : "vesk-no-files-dragged", {detail: count}));
    }, () => {});
  }, true);

  addEventListener("drop", (event) => {
    const carriesFiles = fileDrag;
    fileDrag = false;
    const data = event.dataTransfer;
    if (!event.isTrusted || !carriesFiles || !data || data.files.length > 0) return;
    const target = event.composedPath()[0] || event.target;
    if (target instanceof HTMLInputElement && target.type === "file") return;
    event.stopImmediatePropagation();
    event.preventDefault();
    const init = {
      bubbles: true, cancelable: true, composed: true, view: window, detail: event.detail,
      screenX: event.screenX, screenY: event.screenY, clientX: event.clientX, clientY: event.clientY,
      ctrlKey: event.ctrlKey, shiftKey: event.shiftKey, altKey: event.altKey, metaKey: event.metaKey,
      button: event.button, buttons: event.buttons,
    };
    channel.postMessage("take").then(async (drop) => {
      if (!drop || !Array.isArray(drop.files) || drop.files.length === 0) return;
      // The content comes in pieces, in order through the files, each as [file index, base64].
      const transfer = new DataTransfer();
      for (let index = 0; index < drop.files.length; ++index) {
        const file = drop.files[index];
        const parts = [];
        for (let got = 0; got < file.size;) {
          const piece = await channel.postMessage("next:" + drop.id);
          if (!Array.isArray(piece) || piece[0] !== index) return;  // the shell let go of this drop
          const bytes = bytesOf(piece[1]);
          if (bytes.length === 0) return;
          parts.push(bytes);
          got += bytes.length;
        }
        transfer.items.add(new File(parts, file.name, {type: file.type, lastModified: file.lastModified}));
      }
      transfer.dropEffect = "copy";
      init.dataTransfer = transfer;
      const at = target.isConnected ? target
        : (document.elementFromPoint(init.clientX, init.clientY) || document.body || document.documentElement);
      if (at) at.dispatchEvent(new DragEvent("drop", init));
    }, () => {});
  }, true);
})();
