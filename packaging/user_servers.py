#!/usr/bin/python3
"""Makes the server reference that the user package holds from
docs/servers.md:

    user_servers.py docs/servers.md OUT

The reference in the sources also speaks to developers: how to try a
command in the bench, the commands that draw the pictures. Those parts stand
between the lines "<!-- bench -->" and "<!-- /bench -->" and are left out
here, so that the packaged copy names nothing the package does not hold.
"""
import re
import sys

BLOCK = re.compile(r"^<!-- bench -->\n.*?^<!-- /bench -->\n", re.M | re.S)


def user_text(text):
    text = BLOCK.sub("", text)
    if "<!-- bench -->" in text or "<!-- /bench -->" in text:
        raise ValueError("a bench block that does not close, or markers inside a line")
    return re.sub(r"\n{3,}", "\n\n", text)


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    with open(sys.argv[1], encoding="utf-8") as f:
        text = f.read()
    try:
        text = user_text(text)
    except ValueError as e:
        print(f"{sys.argv[1]}: {e}", file=sys.stderr)
        return 1
    with open(sys.argv[2], "w", encoding="utf-8", newline="\n") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
