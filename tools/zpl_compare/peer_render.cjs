// Renders one ZPL file with the peer renderer: every label of the file as
// OUT-1.png, OUT-2.png ... Usage: node peer_render.cjs PEER_DIR FILE.zpl OUT DPMM WIDTH_MM HEIGHT_MM
"use strict";
const fs = require("node:fs");
const path = require("node:path");

async function main() {
    const [peerDir, file, out, dpmm, widthMm, heightMm] = process.argv.slice(2);
    if (!heightMm) {
        console.error("usage: node peer_render.cjs PEER_DIR FILE.zpl OUT DPMM WIDTH_MM HEIGHT_MM");
        process.exit(2);
    }
    const peer = require(path.join(peerDir, "node_modules", "zpl-renderer-js"));
    const { api } = await peer.ready;
    const zpl = fs.readFileSync(file, "utf8");
    const labels = await api.zplToBase64MultipleAsync(zpl, Number(widthMm), Number(heightMm),
                                                      Number(dpmm));
    labels.forEach((png, i) => fs.writeFileSync(`${out}-${i + 1}.png`, Buffer.from(png, "base64")));
    console.log(labels.length);
    // The Go runtime inside keeps the event loop alive.
    process.exit(0);
}

main().catch((e) => {
    console.error(String(e && e.stack ? e.stack : e));
    process.exit(1);
});
