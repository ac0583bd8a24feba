"""Keeps the source tree in its layers (layers.txt).

  layers.py includes SOURCE BUILD   every quoted include, resolved to the file
                                    it names as the compiler resolves it (the
                                    including file's folder, then the -I of its
                                    translation unit), goes down or stays
  layers.py links SOURCE BUILD      every target links only targets of its
                                    layer or below, and builds only sources
                                    of its layer or below (BUILD/layout.txt)

Prints each step that goes up, and exits 1 if there is one.
"""
import json
import os
import re
import shlex
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
CODE = ('.cpp', '.cc', '.h', '.hpp')


class Layers:
    def __init__(self, path):
        self.below = {}
        self.outside = []
        for line in open(path):
            words = line.split('#')[0].split()
            if not words:
                continue
            if words[0] == 'outside':
                self.outside = words[1:]
            else:
                self.below[words[0]] = words[1:]
        for layer, under in self.below.items():
            for name in under:
                if name not in self.below:
                    raise SystemExit(f'layers.txt: {layer} builds on {name}, which is no layer')
        self.reach = {layer: self._closure(layer, []) for layer in self.below}

    def _closure(self, layer, path):
        if layer in path:
            raise SystemExit('layers.txt: a cycle: ' + ' -> '.join(path + [layer]))
        found = {layer}
        for name in self.below[layer]:
            found |= self._closure(name, path + [layer])
        return found

    def of(self, path):
        """The layer of a path from the root; 'outside', or None for no layer."""
        best = None
        for layer in self.below:
            if path.startswith(layer + '/') and (best is None or len(layer) > len(best)):
                best = layer
        if best is None and any(path.startswith(o + '/') for o in self.outside):
            return 'outside'
        return best

    def allows(self, layer, other):
        return other in self.reach.get(layer, ())


def inside(path, folder):
    return path.startswith(folder + os.sep)


def source_files(root, build):
    """The tree's C++ files, build folders left out."""
    for top, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if not d.startswith('.')
                   and not os.path.exists(os.path.join(top, d, 'CMakeCache.txt'))
                   and os.path.join(top, d) != build]
        for name in files:
            if name.endswith(CODE):
                yield os.path.relpath(os.path.join(top, name), root)


def translation_units(root, build):
    """Each source file of the tree the build compiles, with its -I folders."""
    units = {}
    for entry in json.load(open(os.path.join(build, 'compile_commands.json'))):
        args = entry.get('arguments') or shlex.split(entry['command'])
        folders = []
        for i, arg in enumerate(args):
            if arg in ('-I', '-iquote', '-isystem') and i + 1 < len(args):
                folders.append(args[i + 1])
            elif arg.startswith(('-I', '-iquote')) and len(arg) > 2:
                folders.append(arg[2:] if arg.startswith('-I') else arg[7:])
        where = entry['directory']
        file = os.path.normpath(os.path.join(where, entry['file']))
        units[file] = tuple(os.path.normpath(os.path.join(where, f)) for f in folders)
    return units


def resolve(name, including, folders):
    for folder in (os.path.dirname(including),) + folders:
        candidate = os.path.normpath(os.path.join(folder, name))
        if os.path.isfile(candidate):
            return candidate
    return None


def include_steps(root, build):
    """(file, line, include as written, file it names or None), each once."""
    units = translation_units(root, build)
    steps, seen = set(), set()

    def walk(file, folders):
        if (file, folders) in seen:
            return
        seen.add((file, folders))
        text = open(file, errors='replace').read()
        for match in INCLUDE.finditer(text):
            line = text.count('\n', 0, match.start()) + 1
            target = resolve(match.group(1), file, folders)
            steps.add((file, line, match.group(1), target))
            if target and inside(target, root) and not inside(target, build):
                walk(target, folders)

    for file, folders in units.items():
        if inside(file, root) and not inside(file, build) and os.path.isfile(file):
            walk(file, folders)
    # Files no translation unit reaches (a component not built) are read as
    # the root's include folder would read them.
    reached = {file for file, _ in seen}
    for rel in source_files(root, build):
        if os.path.join(root, rel) not in reached:
            walk(os.path.join(root, rel), (root,))
    return steps


def check_includes(root, build, layers):
    problems = [f'{rel}: {os.path.dirname(rel)} is in no layer (layers.txt)'
                for rel in sorted(source_files(root, build)) if layers.of(rel) is None]
    for file, line, written, target in sorted(include_steps(root, build), key=lambda s: s[:2]):
        rel = os.path.relpath(file, root)
        layer = layers.of(rel)
        if layer in ('outside', None):
            continue
        where = f'{rel}:{line}: "{written}"'
        if target is None:
            problems.append(f'{where}: names no file')
        elif inside(target, root) and not inside(target, build):
            named = os.path.relpath(target, root)
            other = layers.of(named)
            if other in (None, 'outside'):
                problems.append(f'{where}: {named} is in no layer')
            elif not layers.allows(layer, other):
                problems.append(f'{where} is {named}: {layer} does not build on {other}')
    return problems


def read_layout(build):
    """Each target's folder, and its (target, library) and (target, source)."""
    facts = {'target': [], 'link': [], 'source': []}
    for line in open(os.path.join(build, 'layout.txt')):
        kind, target, value = line.rstrip('\n').split(' ', 2)
        facts[kind].append((target, value))
    return dict(facts['target']), facts['link'], facts['source']


def check_links(root, build, layers):
    folder, links, sources = read_layout(build)
    layer = {target: layers.of(where + '/') for target, where in folder.items()}
    problems = {f'{target}: its folder {folder[target]} is in no layer (layers.txt)'
                for target in folder if layer[target] in (None, 'outside')}
    # A library is a word of what is linked: "$<LINK_ONLY:peloriumcodec>" too.
    word = re.compile(r'[A-Za-z0-9_.+-]+(?:::[A-Za-z0-9_.+-]+)*')
    for target, value in links:
        for linked in word.findall(value):
            if linked in folder and not layers.allows(layer[target], layer[linked]):
                problems.add(f'{target} ({layer[target]}) links {linked} ({folder[linked]})')
    for target, path in sources:
        other = layers.of(path)
        if path.startswith('../'):
            continue
        if other in (None, 'outside'):
            problems.add(f'{target} ({layer[target]}) builds {path}, which is in no layer')
        elif not layers.allows(layer[target], other):
            problems.add(f'{target} ({layer[target]}) builds {path} ({other})')
    return sorted(problems)


def main():
    what, root, build = sys.argv[1], os.path.realpath(sys.argv[2]), os.path.realpath(sys.argv[3])
    layers = Layers(os.path.join(os.path.dirname(os.path.abspath(__file__)), 'layers.txt'))
    check = {'includes': check_includes, 'links': check_links}[what]
    problems = check(root, build, layers)
    for problem in problems:
        print(problem)
    if problems:
        print(f'{len(problems)} against the layers of tests/layout/layers.txt')
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
