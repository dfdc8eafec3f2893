"""The engine's own sources as the tree checks read them."""
import os

SOURCE = os.path.abspath(os.environ.get("VEK_SOURCE", os.path.join(os.path.dirname(__file__), "..", "..")))
ENGINE = ["foundation", "system", "native", "dialogs", "script", "bootstrap"]


def engine_sources(root=SOURCE, skip=()):
    """(path relative to ROOT with forward slashes, path) of every .h and .cpp
    of the engine's layers, in a fixed order; SKIP names relative paths."""
    for layer in ENGINE:
        for folder, dirs, files in os.walk(os.path.join(root, layer)):
            dirs.sort()
            for name in sorted(files):
                if not name.endswith((".h", ".cpp")):
                    continue
                path = os.path.join(folder, name)
                relative = os.path.relpath(path, root).replace(os.sep, "/")
                if relative not in skip:
                    yield relative, path
