#!/usr/bin/env python3
"""Checks the floor plan: every source file's project includes against its folder's rule.

Each folder's rule is the line "May include: ..." of its README.md; a folder without one takes
the row of the table "What each folder may include" in the top README.md, and a folder that has
both must say the same in both. A file is governed by the nearest folder above it that has a
rule; files below no such folder are not checked.

A rule is a list of items separated by commas, optionally followed by narrower rules for named
files of the folder: "ITEMS; in FILE, FILE: ITEMS". An item is
  folder/            any file of that folder (and its subfolders)
  folder/file.h      that file
  portable folder/   the headers of that folder that include no Win32 header, directly or
                     through the project headers they include
  no Win32           no Win32 header at all (<windows.h> and the Windows SDK's others)
  no <header>        not that system header
  anything           no restriction
A folder lists itself when its files may include each other.

  python3 scripts/check_includes.py          check; exit 1 naming each file and line at fault
  python3 scripts/check_includes.py --list   also list each folder's project includes by folder
"""
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCE_SUFFIXES = ('.h', '.hpp', '.c', '.cc', '.cpp')
WIN32_HEADERS = {'windows.h', 'shlobj.h', 'shellapi.h', 'aclapi.h', 'tlhelp32.h', 'winioctl.h',
                 'winternl.h', 'psapi.h', 'winbase.h', 'winnt.h', 'commctrl.h'}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
RULE_LINE = re.compile(r'^May include: (.+)$')
TABLE_HEADING = '## What each folder may include'


def source_files():
    try:
        listed = subprocess.run(['git', 'ls-files', '--cached', '--others', '--exclude-standard'],
                                cwd=ROOT, capture_output=True, text=True, check=True).stdout
        names = listed.splitlines()
    except (OSError, subprocess.CalledProcessError):
        names = []
        for folder, dirs, files in os.walk(ROOT):
            dirs[:] = [d for d in dirs if d not in ('.git', 'build')]
            names += [os.path.relpath(os.path.join(folder, f), ROOT) for f in files]
    return sorted(n for n in names
                  if n.endswith(SOURCE_SUFFIXES) and os.path.isfile(os.path.join(ROOT, n)))


def normalise(text):
    return ' '.join(text.replace('`', '').split())


def parse_rule(text, where):
    """{'': items, file: items, ...} from a rule's text; items are lists of strings."""
    parts = [p.strip() for p in normalise(text).split(';')]
    rule = {'': parse_items(parts[0], where)}
    for part in parts[1:]:
        match = re.fullmatch(r'in (.+?): (.+)', part)
        if not match:
            raise SystemExit(f'{where}: cannot read the part "{part}" of the rule')
        for name in match.group(1).split(','):
            rule[name.strip()] = parse_items(match.group(2), where)
    return rule


def parse_items(text, where):
    items = [i.strip() for i in text.split(',') if i.strip()]
    for item in items:
        target = item[len('portable '):] if item.startswith('portable ') else item
        if item in ('anything', 'no Win32') or re.fullmatch(r'no <[^>]+>', item):
            continue
        if not os.path.exists(os.path.join(ROOT, target)):
            raise SystemExit(f'{where}: the rule names {target}, which does not exist')
    return items


def folder_rules():
    """Each ruled folder ('base/', 'tests/native/') with its rule text and where it came from."""
    rules = {}
    for name in subprocess.run(['git', 'ls-files', '--cached', '--others', '--exclude-standard',
                                '*README.md'], cwd=ROOT, capture_output=True, text=True,
                               check=True).stdout.splitlines():
        folder = os.path.dirname(name)
        if not folder:
            continue
        with open(os.path.join(ROOT, name), encoding='utf-8') as readme:
            lines = [l.rstrip('\n') for l in readme]
        found = [(i, m.group(1)) for i, l in enumerate(lines, 1) if (m := RULE_LINE.match(l))]
        if len(found) > 1:
            raise SystemExit(f'{name}:{found[1][0]}: a README gives its rule on one line only')
        if found:
            rules[folder + '/'] = (normalise(found[0][1]), f'{name}:{found[0][0]}')
    return rules


def table_rules():
    with open(os.path.join(ROOT, 'README.md'), encoding='utf-8') as readme:
        lines = readme.read().splitlines()
    start = lines.index(TABLE_HEADING)
    rows = {}
    for number, line in enumerate(lines[start + 1:], start + 2):
        if line.startswith('## '):
            break
        cells = [c.strip() for c in line.strip().strip('|').split('|')]
        if len(cells) != 2 or cells[0] in ('Folder', '') or set(cells[0]) <= set('-: '):
            continue
        for folder in re.findall(r'`([^`]+/)`', cells[0]):
            rows[folder] = (normalise(cells[1]), f'README.md:{number}')
    return rows


def main():
    listing = '--list' in sys.argv[1:]
    problems = []
    own = folder_rules()
    table = table_rules()
    for folder, (text, where) in own.items():
        if folder not in table:
            problems.append(f'{where}: README.md\'s table has no row for {folder}')
        elif table[folder][0] != text:
            problems.append(f'{table[folder][1]}: the row for {folder} says "{table[folder][0]}", '
                            f'but {where} says "{text}"')
    texts = dict(table)
    texts.update(own)
    rules = {folder: (parse_rule(text, where), text) for folder, (text, where) in texts.items()}

    files = source_files()
    includes = {}
    for name in files:
        with open(os.path.join(ROOT, name), encoding='utf-8', errors='replace') as source:
            includes[name] = [(number, m.group(1), m.group(2))
                              for number, line in enumerate(source, 1)
                              if (m := INCLUDE.match(line))]

    def resolve(name, target):
        for candidate in (target, os.path.normpath(os.path.join(os.path.dirname(name), target))):
            if candidate in includes:
                return candidate
        return None

    portable = {}

    def is_portable(name, seen=()):
        if name not in portable:
            if name in seen:
                return True
            portable[name] = all(
                (kind == '<' and target not in WIN32_HEADERS) or
                (kind == '"' and (resolve(name, target) is None or
                                  is_portable(resolve(name, target), seen + (name,))))
                for _, kind, target in includes[name])
        return portable[name]

    def governing(name):
        folder = os.path.dirname(name) + '/'
        while folder not in rules and folder != '/':
            folder = os.path.dirname(folder.rstrip('/')) + '/'
        return folder if folder in rules else None

    def allowed(items, kind, target):
        if 'anything' in items:
            return True
        if kind == '<':
            return not (('no Win32' in items and target in WIN32_HEADERS) or
                        f'no <{target}>' in items)
        for item in items:
            if item.startswith('portable '):
                if target.startswith(item[len('portable '):]) and target.endswith('.h') and \
                        is_portable(target):
                    return True
            elif target == item or (item.endswith('/') and target.startswith(item)):
                return True
        return False

    by_folder = {}
    for name in files:
        folder = governing(name)
        if folder is None:
            continue
        rule, text = rules[folder]
        items = rule.get(name[len(folder):], rule[''])
        for number, kind, target in includes[name]:
            if kind == '"':
                resolved = resolve(name, target)
                if resolved is None:
                    if 'anything' not in items:
                        problems.append(f'{name}:{number}: includes "{target}", which is no '
                                        'file of the project')
                    continue
                target = resolved
                by_folder.setdefault(folder, set()).add(os.path.dirname(target) + '/')
            if not allowed(items, kind, target):
                shown = f'<{target}>' if kind == '<' else f'"{target}"'
                problems.append(f'{name}:{number}: includes {shown}, which the rule of {folder} '
                                f'does not allow (May include: {text})')
    if listing:
        for folder in sorted(by_folder):
            print(f'{folder}: {", ".join(sorted(by_folder[folder]))}')
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        return 1
    if not listing:
        print(f'includes: {len(files)} files, {len(rules)} folder rules, no include out of place')
    return 0


if __name__ == '__main__':
    sys.exit(main())
