"""The libraries of src/ and which may use which, read from the one place that declares them: the
tavro_subsystem(NAME DEPS …) calls of ROOT/CMakeLists.txt, which CMake builds the libraries and their
links from. The checks that keep the layers (scripts/layers.py, link-layers.py,
installed-callbacks.py, architecture-doc.py) read it here, so none keeps an order of its own.

The calls stand bottom up: a library names in DEPS only libraries declared before it. A library may
use the libraries its DEPS name and what those may use, and no other: two declared one after the
other that neither names (store and register) stand side by side.
"""
import re
from pathlib import Path

CALL = re.compile(r"\btavro_subsystem\s*\(([^)]*)\)")


class Layers:
    def __init__(self, order, deps):
        self.order = order  # bottom up
        self.deps = deps  # {library: the libraries its DEPS name}
        self.rank = {lib: i for i, lib in enumerate(order)}
        self.below = {}
        for lib in order:
            self.below[lib] = set(deps[lib]).union(*(self.below[d] for d in deps[lib]))

    def may_use(self, user, used):
        """Whether user may include, link or call used (itself, or one its DEPS reach)."""
        return used == user or used in self.below[user]

    def why_not(self, user, used):
        """Why user may not use used, in a few words."""
        if self.rank[used] > self.rank[user]:
            return f"which lies above {user}"
        return f"which {user} must not use (its DEPS in CMakeLists.txt do not reach it)"


def read(root):
    """The Layers of ROOT/CMakeLists.txt; SystemExit naming what is wrong with its calls."""
    path = Path(root) / "CMakeLists.txt"
    text = "\n".join(line.split("#", 1)[0] for line in path.read_text().splitlines())
    order, deps = [], {}
    for match in CALL.finditer(text):
        words = match.group(1).split()
        name = words[0] if words else ""
        if not re.fullmatch(r"[a-z]+", name) or (len(words) > 1 and words[1] != "DEPS"):
            raise SystemExit(f"{path}: tavro_subsystem({match.group(1).strip()}): the layer checks read the name and "
                             f"DEPS as written; give them as plain words")
        named = [w[len("tavro_"):] for w in words[2:] if w.startswith("tavro_")]
        early = [d for d in named if d not in deps]
        if early:
            raise SystemExit(f"{path}: tavro_subsystem({name}) names tavro_{early[0]} in DEPS before it is declared: "
                             f"declare the libraries bottom up")
        order.append(name)
        deps[name] = named
    if not order:
        raise SystemExit(f"{path} declares no library with tavro_subsystem")
    return Layers(order, deps)
