"""Bash completion for pelorium-dask, made from its argument definitions (so
that it offers what the command takes, and nothing else):

    python3 -m pelorium_dask.completion [OUT]
"""
import argparse
import sys

from .cli import parser

# Values that name files; the delimiter's usual values; the others are typed.
_FILE_METAVARS = {"ACTION.xml", "IN.csv", "OUT.csv", "NAMES.csv", "FILE", "PATH"}
_WORDS = {"--delimiter": "',' ';' '|' tab", "--blocksize": "auto 16MB 64MB 256MB"}


def _options(p):
    """(every option string, {kind: option strings that take such a value})."""
    every, takes = [], {"file": [], "words": {}, "typed": []}
    for action in p._actions:
        if not action.option_strings or action.help == argparse.SUPPRESS:
            continue
        every += action.option_strings
        if action.nargs == 0:
            continue
        long = max(action.option_strings, key=len)
        if action.metavar in _FILE_METAVARS:
            takes["file"] += action.option_strings
        elif long in _WORDS:
            takes["words"]["|".join(action.option_strings)] = _WORDS[long]
        else:
            takes["typed"] += action.option_strings
    return every, takes


def bash(p=None):
    every, takes = _options(p or parser())
    cases = []
    if takes["file"]:
        cases.append(f'    {"|".join(takes["file"])}) COMPREPLY=($(compgen -f -- "$cur")); return ;;')
    for flags, words in takes["words"].items():
        cases.append(f'    {flags}) COMPREPLY=($(compgen -W "{words}" -- "$cur")); return ;;')
    if takes["typed"]:
        cases.append(f'    {"|".join(takes["typed"])}) return ;;')
    return "\n".join([
        "# bash completion for pelorium-dask, made from its argument definitions",
        "_pelorium_dask() {",
        "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}",
        "  case $prev in",
        *cases,
        "  esac",
        "  if [[ $cur == -* ]]; then",
        f'    COMPREPLY=($(compgen -W "{" ".join(every)}" -- "$cur"))',
        "    return",
        "  fi",
        '  COMPREPLY=($(compgen -f -- "$cur"))',
        "}",
        "complete -o filenames -F _pelorium_dask pelorium-dask",
        "",
    ])


if __name__ == "__main__":
    if len(sys.argv) > 1:
        with open(sys.argv[1], "w", encoding="utf-8") as out:
            out.write(bash())
    else:
        sys.stdout.write(bash())
