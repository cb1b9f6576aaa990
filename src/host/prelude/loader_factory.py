
def _make_mrv_loader(globals_proxy):
    from morvel.loader import ModuleLoader, SimpleNamespace

    context = SimpleNamespace(globals=globals_proxy)
    loader = ModuleLoader(context)

    def mrv_loader(path, name):
        return loader.load_morvel_module(path, module_name=name)

    return mrv_loader
