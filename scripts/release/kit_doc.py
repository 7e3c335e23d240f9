"""Writes a page of the documentation as the release zip holds it: for the
porting team, without what only the kit's own developers use.

    kit_doc.py IN.md OUT.md

Left out:
- the lines from "<!-- repository only -->" to "<!-- end repository only -->"
  (how the kit itself is built and tested, the demo of the source tree);
- the column "How it was checked" of a table, which names the tests.
A table whose rows do not all have the header's number of cells stops it,
as its columns could not be told apart.
"""
import sys

BEGIN = "<!-- repository only -->"
END = "<!-- end repository only -->"
DROPPED_COLUMN = "How it was checked"


def cells(line):
    return line.strip().strip("|").split("|")


def row(parts):
    return "|" + "|".join(parts) + "|"


def without_column(table, where):
    head = cells(table[0])
    names = [c.strip() for c in head]
    if DROPPED_COLUMN not in names:
        return table, None
    drop = names.index(DROPPED_COLUMN)
    out = []
    for n, line in enumerate(table):
        parts = cells(line)
        if len(parts) != len(head):
            return None, "%s: the table row at line %d has %d cells, its header %d" % (
                where, n + 1, len(parts), len(head))
        out.append(row(parts[:drop] + parts[drop + 1:]))
    return out, None


def kit_page(text, where):
    """The page for the zip, or (None, why not)."""
    out, table, skipping = [], [], False
    lines = text.split("\n")
    for number, line in enumerate(lines + [""], 1):
        if line.strip() == BEGIN:
            if skipping:
                return None, "%s:%d: a second start of a left-out block" % (where, number)
            skipping = True
            continue
        if line.strip() == END:
            if not skipping:
                return None, "%s:%d: the end of a left-out block that did not start" % (where, number)
            skipping = False
            continue
        if skipping:
            continue
        if line.startswith("|"):
            table.append(line)
            continue
        if table:
            kept, error = without_column(table, "%s:%d" % (where, number - len(table)))
            if error:
                return None, error
            out.extend(kept)
            table = []
        out.append(line)
    if skipping:
        return None, "%s: a left-out block that does not end" % where
    out.pop()  # the line added to close a table at the end
    page = "\n".join(out)
    while "\n\n\n" in page:
        page = page.replace("\n\n\n", "\n\n")
    return page, None


def main():
    src, dst = sys.argv[1], sys.argv[2]
    with open(src, encoding="utf-8", newline="") as f:
        page, error = kit_page(f.read(), src)
    if error:
        sys.stderr.write("kit_doc: %s\n" % error)
        return 1
    with open(dst, "w", encoding="utf-8", newline="") as f:
        f.write(page)
    return 0


if __name__ == "__main__":
    sys.exit(main())
