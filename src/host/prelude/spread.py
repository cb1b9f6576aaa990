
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
