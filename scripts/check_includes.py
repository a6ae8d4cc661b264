#!/usr/bin/env python3
"""Fails when a library's files include a project folder that the library does not link.

Reads the build graph from CMake's file API in BUILD_DIR (the top-level CMakeLists.txt
asks for it), so the rule is checked against what the build really states:

  a file in folder F, owned by the targets of F, may include a project header of folder G
  only when a target of G is one of F's targets or a dependency of one, directly or
  through other libraries.

A folder is owned by the targets declared in its CMakeLists.txt; a sub-folder without
targets of its own (platform/camera_sdk/aravis) belongs to its parent. tests/ and bench/
are executables over many libraries and are not checked.

Usage: check_includes.py BUILD_DIR SOURCE_DIR
"""
import json
import re
import sys
from pathlib import Path

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
UNCHECKED = ("tests", "bench", "build")


def load_targets(build_dir: Path):
    reply = build_dir / ".cmake" / "api" / "v1" / "reply"
    index = sorted(reply.glob("index-*.json"))
    if not index:
        sys.exit(f"check_includes: no CMake file-API reply in {reply}; re-run cmake")
    codemodel_file = None
    for obj in json.loads(index[-1].read_text())["objects"]:
        if obj["kind"] == "codemodel":
            codemodel_file = reply / obj["jsonFile"]
    codemodel = json.loads(codemodel_file.read_text())
    targets = {}
    for ref in codemodel["configurations"][0]["targets"]:
        t = json.loads((reply / ref["jsonFile"]).read_text())
        targets[t["id"]] = {
            "name": t["name"],
            "folder": t["paths"]["source"],
            "deps": [d["id"] for d in t.get("dependencies", [])],
        }
    return targets


def closure(targets, tid):
    seen, todo = set(), [tid]
    while todo:
        cur = todo.pop()
        if cur in seen:
            continue
        seen.add(cur)
        todo.extend(targets[cur]["deps"])
    return seen


def owner_folder(path: str, owned):
    """Longest owned folder that contains `path` (a folder or a file's folder)."""
    parts = Path(path).parts
    for n in range(len(parts), 0, -1):
        candidate = "/".join(parts[:n])
        if candidate in owned:
            return candidate
    return None


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    build_dir, source_dir = Path(sys.argv[1]), Path(sys.argv[2])
    targets = load_targets(build_dir)
    owned = {}
    for tid, t in targets.items():
        if t["folder"] in (".", "") or t["folder"].split("/")[0] in UNCHECKED:
            continue
        owned.setdefault(t["folder"], set()).add(tid)

    faults = []
    checked = 0
    for file in sorted(source_dir.rglob("*")):
        if file.suffix not in (".h", ".cpp"):
            continue
        rel = file.relative_to(source_dir)
        if rel.parts[0] in UNCHECKED or rel.parts[0].startswith("."):
            continue
        folder = owner_folder(str(rel.parent), owned)
        if folder is None:
            continue  # a folder the build does not include (GUI off, optional backend)
        reach = set()
        for tid in owned[folder]:
            reach |= closure(targets, tid)
        checked += 1
        for inc in INCLUDE.findall(file.read_text(errors="replace")):
            if not (source_dir / inc).exists():
                continue  # a system or generated header
            inc_folder = owner_folder(str(Path(inc).parent), owned)
            if inc_folder is None or inc_folder == folder:
                continue
            if not (owned[inc_folder] & reach):
                names = ", ".join(sorted(targets[t]["name"] for t in owned[folder]))
                wanted = ", ".join(sorted(targets[t]["name"] for t in owned[inc_folder]))
                faults.append(f"{rel}: includes {inc}, but {names} does not link {wanted}")
    for fault in faults:
        print(fault)
    print(f"check_includes: {checked} files checked, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
