"""Close names for a name that is not bound, as the engine chooses them for its own errors:
similarity 1 - edit distance / longer length of at least 0.6, best first, equal ones in
ascending order, one at most; names starting with "_" and the name itself are never offered."""

THRESHOLD = 0.6
MAX_SUGGESTIONS = 1

__all__ = ["suggest_name"]


def _distance(a: bytes, b: bytes) -> int:
    previous = list(range(len(b) + 1))
    for i, x in enumerate(a, 1):
        current = [i]
        for j, y in enumerate(b, 1):
            current.append(min(previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (x != y)))
        previous = current
    return previous[-1]


def suggest_name(name, candidates):
    """The close candidates for `name`, best first."""
    wanted = name.encode()
    scored = []
    for candidate in dict.fromkeys(candidates):
        if not candidate or candidate.startswith("_") or candidate == name:
            continue
        text = candidate.encode()
        longest = max(len(wanted), len(text))
        similarity = 1 - _distance(wanted, text) / longest
        if similarity >= THRESHOLD:
            scored.append((-similarity, text, candidate))
    scored.sort()
    return [candidate for _, _, candidate in scored[:MAX_SUGGESTIONS]]
