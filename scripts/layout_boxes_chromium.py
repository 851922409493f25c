#!/usr/bin/env python3
"""Prints the boxes headless Chromium computes for the HTML/CSS twins of the layout
test cases marked "(browser)" in tests/ui/layout_test.cpp, next to the boxes the tests
expect. One-off check, run by hand: python3 scripts/layout_boxes_chromium.py
Needs Debian's chromium package. Scroll containers that keep no gutter use scrollbar-width:none;
those of class "bars" have classic 10 px bars, whose gutter ours keep too."""
import html
import json
import shutil
import subprocess
import sys
import tempfile
import os

BASE = ("*{box-sizing:border-box;margin:0;padding:0}body{margin:0}.f{display:flex}.c{display:flex;flex-direction:column}"
        ".bars::-webkit-scrollbar{width:10px}")
LABEL = '<div id=label style="font-size:12px;line-height:15px">Speed</div>'
VALUE = '<div id=value style="font-size:20px;line-height:25px">42</div>'

# (name, viewport w, h, root style, inner html, expected {id: [x, y, w, h]})
CASES = [
    ("row with gap and padding", 400, 300, "display:flex;padding:10px;gap:5px",
     '<div id=a style="width:50px;height:20px"></div><div id=b style="width:30px;height:40px"></div>',
     {"a": [10, 10, 50, 20], "b": [65, 10, 30, 40]}),
    ("column stretches children", 400, 300, "display:flex;flex-direction:column;padding:8px;gap:4px",
     '<div id=a style="height:20px"></div><div id=b style="height:30px"></div>',
     {"a": [8, 8, 384, 20], "b": [8, 32, 384, 30]}),
    ("grow by factor", 300, 100, "display:flex",
     '<div id=a style="width:50px;flex-grow:1"></div><div id=b style="width:50px;flex-grow:3"></div>'
     '<div id=c style="width:100px"></div>',
     {"a": [0, 0, 75, 100], "b": [75, 0, 125, 100], "c": [200, 0, 100, 100]}),
    ("shrink weighted by basis", 150, 50, "display:flex",
     '<div id=a style="width:100px;height:10px"></div><div id=b style="width:100px;height:10px;flex-shrink:3"></div>',
     {"a": [0, 0, 87.5, 10], "b": [87.5, 0, 62.5, 10]}),
    ("max width freezes", 300, 50, "display:flex",
     '<div id=a style="flex:1 1 0px;max-width:50px;height:10px"></div><div id=b style="flex:1 1 0px;height:10px"></div>',
     {"a": [0, 0, 50, 10], "b": [50, 0, 250, 10]}),
    ("min width stops shrinking", 100, 50, "display:flex",
     '<div id=a style="width:80px;min-width:70px;height:10px"></div><div id=b style="width:80px;height:10px"></div>',
     {"a": [0, 0, 70, 10], "b": [70, 0, 30, 10]}),
    ("absolute insets", 400, 300, "position:relative;padding:10px;border:2px solid black",
     '<div id=corner style="position:absolute;top:10px;right:20px;width:50px;height:30px"></div>'
     '<div id=cover style="position:absolute;inset:0"></div>'
     '<div id=bottom style="position:absolute;left:5px;bottom:5px;width:10px;height:10px"></div>',
     {"corner": [328, 12, 50, 30], "cover": [2, 2, 396, 296], "bottom": [7, 283, 10, 10]}),
    ("justify between, items centred", 300, 100, "display:flex;justify-content:space-between;align-items:center",
     '<div id=a style="width:20px;height:20px"></div><div id=b style="width:20px;height:20px"></div>'
     '<div id=c style="width:20px;height:20px"></div>',
     {"a": [0, 40, 20, 20], "b": [140, 40, 20, 20], "c": [280, 40, 20, 20]}),
    ("wrap stretches lines", 400, 400, "",
     '<div style="display:flex;flex-wrap:wrap;gap:10px;width:100px;height:200px">'
     + "".join(f'<div id={i} style="width:40px;height:20px"></div>' for i in "abcde") + "</div>",
     {"a": [0, 0, 40, 20], "b": [50, 0, 40, 20], "c": [0, 70, 40, 20], "e": [0, 140, 40, 20]}),
    ("margins", 200, 100, "display:flex",
     '<div id=a style="margin:5px;width:20px;height:20px"></div><div id=b style="width:10px;height:10px"></div>',
     {"a": [5, 5, 20, 20], "b": [30, 0, 10, 10]}),
    ("block children stack", 200, 300, "display:flex;flex-direction:column",
     '<div id=group style="display:block;padding:4px"><div id=x style="height:20px"></div>'
     '<div id=y style="height:10px"></div></div><div id=after style="height:5px"></div>',
     {"group": [0, 0, 200, 38], "x": [4, 4, 192, 20], "y": [4, 24, 192, 10], "after": [0, 38, 200, 5]}),
    ("rows in a scroll column shrink unless told not to", 200, 300, "",
     '<div style="display:flex;flex-direction:column;height:100px;overflow-y:scroll;scrollbar-width:none">'
     '<div id=s0 style="height:40px"></div><div id=s1 style="height:40px"></div>'
     '<div id=k0 style="height:40px;flex-shrink:0"></div></div>',
     {"s0": [0, 0, 200, 30], "s1": [0, 30, 200, 30], "k0": [0, 60, 200, 40]}),
    ("grow from the basis, frozen at a minimum", 200, 100, "display:flex;flex-direction:column",
     '<div id=a style="flex-grow:1;min-height:60px"></div><div id=b style="flex-grow:1"></div>',
     {"a": [0, 0, 200, 60], "b": [0, 60, 200, 40]}),
    ("grow with a minimum on the second item", 300, 50, "display:flex",
     '<div id=a style="flex-grow:1"></div><div id=b style="flex-grow:2;min-width:250px"></div>',
     {"a": [0, 0, 50, 50], "b": [50, 0, 250, 50]}),
    ("wrapped lines as tall as their tallest item", 200, 200, "display:flex;flex-direction:column;align-items:flex-start",
     '<div id=wrap style="display:flex;flex-wrap:wrap;width:85px;column-gap:10px">'
     '<div id=a><div style="width:40px;height:40px"></div></div>'
     '<div id=b><div style="width:40px;height:40px"></div></div></div>',
     {"wrap": [0, 0, 85, 80], "a": [0, 0, 40, 40], "b": [0, 40, 40, 40]}),
    ("stretch to the item's own line", 200, 200, "display:flex;flex-direction:column;align-items:flex-start",
     '<div id=wrap style="display:flex;flex-wrap:wrap;width:100px">'
     '<div id=a style="width:40px;height:60px"></div><div id=b style="width:40px"></div>'
     '<div id=c style="width:40px"><div style="height:20px"></div></div></div>',
     {"wrap": [0, 0, 100, 80], "b": [40, 0, 40, 60], "c": [0, 60, 40, 20]}),
    ("single wrapped line obeys align-content", 200, 200, "",
     '<div id=wrap style="display:flex;flex-wrap:wrap;align-content:center;width:100px;height:100px">'
     '<div id=a style="width:40px;height:20px"></div><div id=b style="width:40px"></div></div>',
     {"a": [0, 40, 40, 20], "b": [40, 40, 40, 20]}),
    ("single wrapped line stretches by default", 200, 200, "",
     '<div id=wrap style="display:flex;flex-wrap:wrap;width:100px;height:100px">'
     '<div id=a style="width:40px;height:20px"></div><div id=b style="width:40px"></div></div>',
     {"a": [0, 0, 40, 20], "b": [40, 0, 40, 100]}),
    ("wrapping container sized by its content", 100, 200, "display:flex;flex-direction:column;align-items:flex-start",
     '<div id=wrap style="display:flex;flex-wrap:wrap">'
     '<div id=a style="width:40px;height:10px"></div><div id=b style="width:40px;height:10px"></div>'
     '<div id=c style="width:40px;height:10px"></div></div>'
     '<div id=narrow style="display:flex;flex-wrap:wrap;gap:4px">'
     '<div id=d style="width:30px;height:10px"></div><div id=e style="width:30px;height:10px"></div></div>',
     {"wrap": [0, 0, 100, 20], "c": [0, 10, 40, 10], "narrow": [0, 20, 64, 10], "e": [34, 20, 30, 10]}),
    ("overflowing justify between falls back to start", 100, 50, "display:flex;justify-content:space-between",
     '<div id=a style="width:50px;flex-shrink:0"></div><div id=b style="width:50px;flex-shrink:0"></div>'
     '<div id=c style="width:50px;flex-shrink:0"></div>',
     {"a": [0, 0, 50, 50], "c": [100, 0, 50, 50]}),
    ("overflowing justify around falls back to start", 100, 50, "display:flex;justify-content:space-around",
     '<div id=a style="width:50px;flex-shrink:0"></div><div id=b style="width:50px;flex-shrink:0"></div>'
     '<div id=c style="width:50px;flex-shrink:0"></div>',
     {"a": [0, 0, 50, 50], "c": [100, 0, 50, 50]}),
    ("overflowing justify evenly falls back to start", 100, 50, "display:flex;justify-content:space-evenly",
     '<div id=a style="width:50px;flex-shrink:0"></div><div id=b style="width:50px;flex-shrink:0"></div>'
     '<div id=c style="width:50px;flex-shrink:0"></div>',
     {"a": [0, 0, 50, 50], "c": [100, 0, 50, 50]}),
    ("justify centre overflows both ends", 100, 50, "display:flex;justify-content:center",
     '<div id=a style="width:100px;flex-shrink:0"></div><div id=b style="width:50px;flex-shrink:0"></div>',
     {"a": [-25, 0, 100, 50], "b": [75, 0, 50, 50]}),
    ("absolute child at its static position", 300, 200, "",
     '<div id=parent style="position:relative;display:flex;justify-content:center;align-items:center;'
     'width:110px;height:100px"><div id=abs style="position:absolute;width:60px;height:40px"></div></div>'
     '<div id=parent2 style="position:relative;display:flex;justify-content:flex-end;align-items:flex-end;'
     'padding:5px;width:110px;height:100px"><div id=abs2 style="position:absolute;top:3px;width:60px;height:40px">'
     '</div></div>',
     {"abs": [25, 30, 60, 40], "abs2": [45, 103, 60, 40]}),
    ("baselines of a label and a value", 300, 100, "display:flex;align-items:baseline;font-family:Inter",
     '<div id=label style="font-size:12px;line-height:15px">Speed</div>'
     '<div id=value style="font-size:20px;line-height:25px">42</div>'
     '<div id=box style="width:10px;height:10px"></div>',
     {"label": [0, 7, 36.40625, 15], "value": [36.40625, 0, 24.953125, 25], "box": [61.359375, 9, 10, 10]}),
    ("self baseline beside start-aligned items", 300, 100, "display:flex;align-items:flex-start;font-family:Inter",
     '<div id=label style="font-size:12px;line-height:15px;align-self:baseline">Speed</div>'
     '<div id=value style="font-size:20px;line-height:25px;align-self:baseline">42</div>',
     {"label": [0, 7, 36.40625, 15], "value": [36.40625, 0, 24.953125, 25]}),
    ("baseline of a column with an icon", 300, 100, "display:flex;align-items:baseline;font-family:Inter",
     LABEL + '<div id=col style="display:flex;flex-direction:column"><div id=icon style="width:20px;height:20px"></div>'
     + VALUE + '</div>',
     {"label": [0, 8, 36.40625, 15], "col": [36.40625, 0, 24.953125, 45], "value": [36.40625, 20, 24.953125, 25]}),
    ("baseline of a block with an icon", 300, 100, "display:flex;align-items:baseline;font-family:Inter",
     LABEL + '<div id=col><div id=icon style="width:20px;height:20px"></div>' + VALUE + '</div>',
     {"label": [0, 27, 36.40625, 15], "value": [36.40625, 20, 24.953125, 25]}),
    ("baseline of an end-aligned value", 300, 100, "display:flex;align-items:baseline;font-family:Inter",
     LABEL + '<div id=row style="display:flex;align-items:flex-end;height:40px">' + VALUE + '</div>',
     {"label": [0, 22, 36.40625, 15], "row": [36.40625, 0, 24.953125, 40], "value": [36.40625, 15, 24.953125, 25]}),
    ("baseline of a centred row led by an icon", 300, 100, "display:flex;align-items:baseline;font-family:Inter",
     LABEL + '<div id=row style="display:flex;align-items:center;height:40px;padding-top:3px">'
     '<div id=icon style="width:10px;height:30px"></div>' + VALUE + '</div>',
     {"label": [0, 24.5, 36.40625, 15], "icon": [36.40625, 6.5, 10, 30], "value": [46.40625, 9, 24.953125, 25]}),
    ("gutter of an overflowing scroll column", 200, 300, "",
     '<div class=bars style="display:flex;flex-direction:column;height:100px;padding:0 4px;overflow-y:auto">'
     '<div id=a style="height:80px;flex-shrink:0"></div><div id=b style="height:80px;flex-shrink:0"></div></div>',
     {"a": [4, 0, 182, 80], "b": [4, 80, 182, 80]}),
    ("no gutter while the content fits", 200, 300, "",
     '<div class=bars style="display:flex;flex-direction:column;height:100px;overflow-y:auto">'
     '<div id=a style="height:60px;flex-shrink:0"></div></div>',
     {"a": [0, 0, 200, 60]}),
]

SCRIPT = """<script>
const out = {};
for (const el of document.querySelectorAll('[id]')) {
  const r = el.getBoundingClientRect();
  out[el.id] = [r.x, r.y, r.width, r.height];
}
document.body.setAttribute('data-boxes', JSON.stringify(out));
</script>"""


def boxes_for(chromium, w, h, root_style, inner):
    page = (f"<!doctype html><html><head><style>{BASE}</style></head><body>"
            f'<div id=root style="width:{w}px;height:{h}px;{root_style}">{inner}</div>{SCRIPT}</body></html>')
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "case.html")
        with open(path, "w") as f:
            f.write(page)
        dom = subprocess.run([chromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                              "--disable-background-networking", "--disable-component-update", "--disable-sync",
                              f"--user-data-dir={tmp}/profile",
                              f"--window-size={w + 100},{h + 100}", "--dump-dom", "file://" + path],
                             capture_output=True, text=True, timeout=60).stdout
    start = dom.index('data-boxes="') + len('data-boxes="')
    return json.loads(html.unescape(dom[start:dom.index('"', start)]))


def main():
    chromium = shutil.which("chromium")
    if chromium is None:
        print("chromium is not installed (apt-get install chromium)")
        return 2
    mismatches = 0
    for name, w, h, root_style, inner, expected in CASES:
        got = boxes_for(chromium, w, h, root_style, inner)
        for eid, want in expected.items():
            box = got.get(eid)
            same = box is not None and all(abs(a - b) < 0.01 for a, b in zip(box, want))
            mismatches += 0 if same else 1
            print(f"{'ok  ' if same else 'DIFF'} {name:34} {eid:7} chromium={box} test={want}")
    print(f"{mismatches} mismatches")
    return 1 if mismatches else 0


if __name__ == "__main__":
    sys.exit(main())
