"""The test classes of a Python test file, one a line: those that hold tests of their own or
inherit them from a class of the same file. Read without importing the file (CMake runs it
when it configures, to give every class its own CTest entry)."""

import ast
import sys


def classes_with_tests(source):
    tree = ast.parse(source)
    classes = {node.name: node for node in tree.body if isinstance(node, ast.ClassDef)}

    def has_tests(name, seen=()):
        node = classes.get(name)
        if node is None or name in seen:
            return False
        own = any(isinstance(item, ast.FunctionDef) and item.name.startswith("test") for item in node.body)
        bases = [b.id for b in node.bases if isinstance(b, ast.Name)]
        return own or any(has_tests(b, seen + (name,)) for b in bases)

    return [name for name in classes if has_tests(name)]


if __name__ == "__main__":
    with open(sys.argv[1], encoding="utf-8") as f:
        print("\n".join(classes_with_tests(f.read())))
