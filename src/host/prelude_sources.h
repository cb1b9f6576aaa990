// The Python prelude of the standalone host: fixed sources that define fold and reduce and the
// helpers compiled code calls for literals with spread elements, and the factory of the
// source-module loader behind `import`. Each runs with a dictionary of
// its own as its globals, so its functions never see the host's globals.
#pragma once

namespace morvel::hosts {

inline constexpr const char* kFoldSource = R"PY(
def fold(xs, init, f):
    acc = init
    for x in xs:
        acc = f(acc, x)
    return acc


def reduce(xs, f):
    it = iter(xs)
    try:
        acc = next(it)
    except StopIteration:
        raise ValueError("reduce() of empty sequence with no initial value") from None
    for x in it:
        acc = f(acc, x)
    return acc
)PY";

inline constexpr const char* kSpreadSource = R"PY(
def __morvel_spread_list(entries):
    import builtins
    out = builtins.list()
    for entry in entries:
        if entry[0]:
            out.extend(entry[1])
        else:
            out.append(entry[1])
    return out


def __morvel_spread_tuple(entries):
    import builtins
    return builtins.tuple(__morvel_spread_list(entries))


def __morvel_spread_set(entries):
    import builtins
    out = builtins.set()
    for entry in entries:
        if entry[0]:
            out.update(entry[1])
        else:
            out.add(entry[1])
    return out


def __morvel_spread_dict(entries):
    import builtins
    out = builtins.dict()
    for entry in entries:
        if entry[0]:
            out.update(entry[1])
        else:
            out[entry[1]] = entry[2]
    return out
)PY";

// Builds the callback the import builtin uses for source modules: one host-package module
// loader per host, whose context shows the host's globals.
inline constexpr const char* kLoaderFactorySource = R"PY(
def _make_mrv_loader(globals_proxy):
    import types
    from morvel.loader import ModuleLoader

    context = types.SimpleNamespace(globals=globals_proxy)
    loader = ModuleLoader(context)

    def mrv_loader(path, name):
        return loader.load_morvel_module(path, module_name=name)

    return mrv_loader
)PY";

}  // namespace morvel::hosts
