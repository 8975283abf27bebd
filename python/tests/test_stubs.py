# SPDX-License-Identifier: MIT
"""The typing stubs cover the module: every public name and every public
member of its classes, and name nothing the module lacks; every public call
has a docstring."""
import ast
import pathlib

import orthopose
from orthopose import _orthopose

STUBS = pathlib.Path(_orthopose.__file__).with_name("_orthopose.pyi")


def stub_names():
    tree = ast.parse(STUBS.read_text())
    top, members, bases = set(), {}, {}
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            top.add(node.name)
            # A base's members are the class's too (Generic bases by name).
            bases[node.name] = [b.value.id if isinstance(b, ast.Subscript) else getattr(b, "id", "")
                                for b in node.bases]
            names = set()
            for item in node.body:
                if isinstance(item, (ast.FunctionDef, ast.AsyncFunctionDef)):
                    names.add(item.name)
                elif isinstance(item, ast.AnnAssign):
                    names.add(item.target.id)
                elif isinstance(item, ast.Assign):
                    names.update(t.id for t in item.targets)
            members[node.name] = names
        elif isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
            top.add(node.name)
        elif isinstance(node, ast.AnnAssign):
            top.add(node.target.id)
    for name in members:
        for base in bases[name]:
            members[name] |= members.get(base, set())
    return top, members


HELPERS = {"PathLike", "FloatArray", "ArrayLike", "Records", "__version__"}


def is_helper(name):
    return name in HELPERS or name.startswith("_")


def public(names):
    # bind_map's view classes ("KeysView[int]") are pybind11's own.
    return {n for n in names if not n.startswith("_") and "[" not in n}


def test_stubs_name_every_public_name_and_member():
    top, members = stub_names()
    module = public(dir(_orthopose))
    assert module - top == set(), "not in the stubs"
    missing = {n for n in top if not is_helper(n)} - module
    if not orthopose.HAS_ROOM:
        missing -= {"SAMPLE_ANGLE_DTYPE", "Sample", "sample_from_static_capture", "samples_from_moving_capture",
                    "robust_mean", "RoomOptions", "StationReport", "SampleReport", "RoomResult", "calibrate_room"}
    assert missing == set(), "in the stubs, not in the module"
    for name in sorted(module):
        cls = getattr(_orthopose, name)
        if not isinstance(cls, type) or issubclass(cls, BaseException):
            continue
        own = public(n for n in vars(cls) if not n.startswith("_"))
        if hasattr(cls, "__members__"):  # an IntEnum: its members
            own = set(cls.__members__)
        assert own - members[name] == set(), f"members of {name} not in the stubs"


def test_every_public_call_has_a_docstring():
    for name in public(dir(_orthopose)):
        value = getattr(_orthopose, name)
        if callable(value) and not isinstance(value, type):
            assert value.__doc__ and len(value.__doc__.strip().splitlines()[-1]) > 0, name
        if isinstance(value, type):
            assert value.__doc__, name
