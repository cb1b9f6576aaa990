"""The same work in CPython, as a program would write it."""


def doubled(xs):
    return [x * 2 for x in xs]


def kept(xs):
    return [x for x in xs if x > 250000.0]
