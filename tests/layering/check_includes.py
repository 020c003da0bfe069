#!/usr/bin/env python3
"""Checks every #include "..." of the project's sources against the folder table.

Usage: check_includes.py <source root> [table]. Prints each include that crosses the table, each
edge of the table that no include uses and each circle of folders the table allows, and exits 1
when there is one.
"""
import pathlib
import re
import sys

SOURCE_SUFFIXES = {".h", ".hpp", ".c", ".cc", ".cpp"}
SKIPPED_PARTS = {"node_modules", ".git"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)


def read_table(path):
    table = {}
    for number, line in enumerate(path.read_text().splitlines(), 1):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        folder, sep, allowed = line.partition(":")
        if not sep:
            sys.exit(f"{path}:{number}: expected 'folder: folders'")
        table[folder.strip()] = set(allowed.split())
    return table


def owner(relative, folders):
    """The longest listed folder that holds `relative`, or None."""
    best = None
    for folder in folders:
        if relative == folder or relative.startswith(folder + "/"):
            if best is None or len(folder) > len(best):
                best = folder
    return best


def circles(table):
    """Circles of folders that the table lets include each other, each as a list of folders."""
    edges = {folder: sorted(a for a in allowed if a in table and a != folder)
             for folder, allowed in table.items() if "*" not in allowed}
    found, state = [], {}

    def visit(folder, path):
        state[folder] = "open"
        for target in edges.get(folder, []):
            if state.get(target) == "open":
                found.append(path[path.index(target):] + [target])
            elif target not in state:
                visit(target, path + [target])
        state[folder] = "done"

    for folder in sorted(edges):
        if folder not in state:
            visit(folder, [folder])
    return found


def main():
    root = pathlib.Path(sys.argv[1]).resolve()
    table_path = pathlib.Path(sys.argv[2]) if len(sys.argv) > 2 else pathlib.Path(__file__).with_name("include_layers.txt")
    table = read_table(table_path)
    faults = [f"table: {' -> '.join(circle)} is a circle" for circle in circles(table)]
    used = set()
    checked = 0
    for path in sorted(root.rglob("*")):
        relative = path.relative_to(root)
        if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
            continue
        if SKIPPED_PARTS.intersection(relative.parts) or relative.parts[0].startswith("build"):
            continue
        source_folder = owner(relative.as_posix(), table)
        if source_folder is not None and "*" in table[source_folder]:
            continue
        text = path.read_text(errors="replace")
        for match in INCLUDE.finditer(text):
            checked += 1
            target = match.group(1)
            if "/" not in target:
                continue  # a file beside the source
            target_folder = owner(target, table)
            if target_folder is None and not (root / target).exists():
                continue  # not a project file
            line = text.count("\n", 0, match.start()) + 1
            if source_folder is None:
                faults.append(f"{relative}:{line}: folder not in the table includes {target}")
            elif target_folder is None:
                faults.append(f"{relative}:{line}: includes {target}, which is in no listed folder")
            elif target_folder != source_folder and target_folder not in table[source_folder]:
                faults.append(f"{relative}:{line}: {source_folder} may not include {target} ({target_folder})")
            else:
                used.add((source_folder, target_folder))
    for folder, allowed in sorted(table.items()):
        for target in sorted(allowed - {"*"}):
            if (folder, target) not in used:
                faults.append(f"table: {folder} may include {target}, but no include of it does")
    for fault in faults:
        print(fault)
    print(f"{checked} includes checked, {len(faults)} outside the table")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
