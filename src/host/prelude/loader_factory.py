
def _make_mrv_loader(globals_proxy):
    import types
    from morvel.loader import ModuleLoader

    context = types.SimpleNamespace(globals=globals_proxy)
    loader = ModuleLoader(context)

    def mrv_loader(path, name):
        return loader.load_morvel_module(path, module_name=name)

    return mrv_loader
