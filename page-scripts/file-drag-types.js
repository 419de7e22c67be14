// Files dragged over the page from another program (a file manager): the engine lists such a
// drag as "text/uri-list" only, so upload zones that wait for "Files" in dataTransfer.types (or
// an item of kind "file") never light up. In the page's own world, this script adds "Files" to
// the types, and file items to the items, of trusted drag events over the page while the drag
// looks like one of files from outside: it carries an address list and did not start in this
// document. The drop script (in its own world) asks the shell on each drag's entry whether the
// drag really carries local files and says so with an event; a drag the shell says carries none
// (a link from a browser) is left as the engine lists it from then on. The files themselves
// arrive with the drop, as before.
(function () {
  "use strict";
  const proto = window.DataTransfer && DataTransfer.prototype;
  const typesOf = proto && Object.getOwnPropertyDescriptor(proto, "types");
  const itemsOf = proto && Object.getOwnPropertyDescriptor(proto, "items");
  if (!typesOf || !typesOf.get || !itemsOf || !itemsOf.get) return;
  const getTypes = typesOf.get, getItems = itemsOf.get;

  let ownDrag = false;      // the drag started in this document
  let shellSays = null;     // null: not answered yet for this drag; else whether it carries files
  let files = 1;            // how many files the shell said the drag carries
  const dragging = new WeakSet();  // the DataTransfers of this drag's trusted events

  addEventListener("dragstart", (e) => { if (e.isTrusted) ownDrag = true; }, true);
  addEventListener("dragend", () => { ownDrag = false; }, true);
  for (const type of ["dragenter", "dragover", "dragleave", "drop"]) {
    addEventListener(type, (e) => { if (e.isTrusted && e.dataTransfer) dragging.add(e.dataTransfer); }, true);
  }
  // A drag that ends, or leaves the document, is forgotten: the next one is asked about anew.
  const forget = () => { shellSays = null; };
  addEventListener("drop", () => setTimeout(forget), true);  // after the page's own drop handlers
  addEventListener("dragleave", (e) => { if (e.isTrusted && e.relatedTarget === null) forget(); }, true);
  addEventListener("vesk-files-dragged", (e) => { shellSays = true; files = Math.max(1, Math.min(256, e.detail | 0)); }, true);
  addEventListener("vesk-no-files-dragged", () => { shellSays = false; }, true);

  const fromOutside = (transfer, types) =>
    dragging.has(transfer) && !ownDrag && shellSays !== false &&
    types.includes("text/uri-list") && !types.includes("Files");

  Object.defineProperty(proto, "types", {
    configurable: true, enumerable: true,
    get() {
      const types = getTypes.call(this);
      if (!fromOutside(this, Array.from(types))) return types;
      return Object.freeze([...types, "Files"]);
    },
  });

  // A file item as a page sees one during a drag: its kind, and no content until the drop.
  const fileItem = Object.freeze({kind: "file", type: "", getAsFile: () => null, getAsString: () => {},
                                  webkitGetAsEntry: () => null});
  Object.defineProperty(proto, "items", {
    configurable: true, enumerable: true,
    get() {
      const list = getItems.call(this);
      if (!fromOutside(this, Array.from(getTypes.call(this)))) return list;
      const added = shellSays === true ? files : 1;
      return new Proxy(list, {
        get(target, key) {
          if (key === "length") return target.length + added;
          if (typeof key === "string" && /^\d+$/.test(key)) {
            const index = Number(key);
            if (index < target.length) return target[index];
            return index < target.length + added ? fileItem : undefined;
          }
          if (key === Symbol.iterator) {
            return function* () {
              for (let i = 0; i < target.length; ++i) yield target[i];
              for (let i = 0; i < added; ++i) yield fileItem;
            };
          }
          const value = Reflect.get(target, key, target);
          return typeof value === "function" ? value.bind(target) : value;
        },
        has(target, key) {
          if (typeof key === "string" && /^\d+$/.test(key)) return Number(key) < target.length + added;
          return Reflect.has(target, key);
        },
      });
    },
  });
})();
