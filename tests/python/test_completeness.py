"""Everything the C++ header declares has its Python counterpart, found by reading the header
itself: a new C++ function or member without a binding (or without a stub) fails here."""

import re

import pytest

from conftest import MODULE_DIR, SOURCE_DIR

HEADER = (SOURCE_DIR / "vantle" / "vantle.hpp").read_text()
STUB = (MODULE_DIR / "vantle" / "__init__.pyi").read_text()


def parameters(text):
    """The parameters a Python caller gives: an array the function fills (a pointer to
    non-const) is its result in Python, and a callback's opaque argument is the callable's own
    business."""
    params = [p.strip() for p in text.split(",") if p.strip() and p.strip() != "void"]
    return [p for p in params if not re.match(r"^(int32_t|float|void)\s*\*", p)]


def header_members():
    body = re.search(r"struct Quibbit \{(.*?)\n\};", HEADER, re.S).group(1)
    return {name: parameters(params) for name, params in re.findall(r"\(\*(\w+)\)\(([^)]*)\);", body)}


def header_functions():
    outside = re.sub(r"struct Quibbit \{.*?\n\};", "", HEADER, flags=re.S)
    found = re.findall(r"^(?:const )?[\w:]+\*?\s+(\w+)\(([^)]*)\);", outside, re.M)
    return {name: parameters(params) for name, params in found}


def header_constants():
    found = re.findall(r"inline constexpr int32_t (\w+) = (\w+);", HEADER)
    return {name: int(value, 0) for name, value in found}


def python_parameters(function):
    """The parameter names of a bound function, from the signature line pybind11 writes."""
    signature = function.__doc__.splitlines()[0]
    inside = signature[signature.index("(") + 1 : signature.rindex(")")]
    depth, names, current = 0, [], ""
    for char in inside + ",":
        if char == "," and depth == 0:
            if current.strip():
                names.append(current.split(":")[0].strip())
            current = ""
            continue
        depth += char in "[("
        depth -= char in "])"
        current += char
    return [name for name in names if name != "self"]


MEMBERS = header_members()
FUNCTIONS = header_functions()
CONSTANTS = header_constants()


def test_the_header_was_read():
    assert "wheels" in MEMBERS and "quibbit_wheels" in FUNCTIONS and "wait_until" in FUNCTIONS
    assert "QUIBBIT_LEFT_WHEEL" in CONSTANTS


@pytest.mark.parametrize("name", sorted(MEMBERS))
def test_every_member_is_bound_with_its_parameters_and_a_docstring(name):
    import vantle

    member = getattr(vantle.Quibbit, name, None)
    assert member is not None, f"Quibbit.{name} has no binding"
    assert len(python_parameters(member)) == len(MEMBERS[name]), member.__doc__
    text = member.__doc__.split("\n", 1)[1].strip()
    assert len(text) > 20, f"Quibbit.{name} has no docstring of its own"
    assert re.search(rf"^    def {name}\(self\b", STUB, re.M), f"Quibbit.{name} is not in the stub"


@pytest.mark.parametrize("name", sorted(FUNCTIONS))
def test_every_free_function_is_bound_with_its_parameters_and_a_docstring(name):
    import vantle

    function = getattr(vantle, name, None)
    assert callable(function), f"vantle.{name} has no binding"
    assert len(python_parameters(function)) == len(FUNCTIONS[name]), function.__doc__
    assert len(function.__doc__.split("\n", 1)[1].strip()) > 20
    assert re.search(rf"^def {name}\(", STUB, re.M), f"vantle.{name} is not in the stub"
    assert name in vantle.__all__


@pytest.mark.parametrize("name", sorted(CONSTANTS))
def test_every_device_id_has_its_value(name):
    import vantle

    assert getattr(vantle, name) == CONSTANTS[name]
    assert re.search(rf"^{name}: int$", STUB, re.M)


def test_the_package_is_typed():
    assert (MODULE_DIR / "vantle" / "py.typed").is_file()
