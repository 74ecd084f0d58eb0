#!/usr/bin/env python3
"""Lists the finds of each file named, one JSON object a line, as `delvar --list --json` does.

    python3 list_finds.py [--types mod,xm] FILE...
"""
import argparse
import json
import sys

import delvaro


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--types", help="only these types (mod,s3m,xm)")
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    types = args.types.split(",") if args.types else None
    status = 0
    for path in args.files:
        try:
            for find in delvaro.scan(path, types=types):
                print(json.dumps(find.as_dict(), ensure_ascii=False))
        except delvaro.Error as error:
            print("list_finds: %s" % error, file=sys.stderr)
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
