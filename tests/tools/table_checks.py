"""Pieces shared by the command-line tables of timconv (tests/e2e/cli_table.py)
and timpack (tests/e2e/timpack_table.py)."""


def for_platform(case, windows):
    """The case as it stands on one platform: its "windows" keys replace the
    others there; "windows": False means the case is for POSIX only (None on
    Windows)."""
    case = dict(case)
    override = case.pop("windows", {})
    if windows:
        if override is False:
            return None
        case.update(override)
    return case


def fill(line, substitutions):
    """`line` with every {key} replaced by its value."""
    for key, value in substitutions.items():
        line = line.replace("{" + key + "}", value)
    return line


def lacks_in_order(name, lines, wanted, substitutions):
    """A problem when `lines` do not hold the `wanted` lines in this order,
    else None."""
    at = 0
    for line in (fill(w, substitutions) for w in wanted):
        try:
            at = lines.index(line, at) + 1
        except ValueError:
            return "%s %r lacks %r (in order)" % (name, lines, line)
    return None
