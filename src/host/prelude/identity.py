identity = lambda f: f
