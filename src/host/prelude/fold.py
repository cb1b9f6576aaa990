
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
