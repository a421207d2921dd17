"""What the scripted tests share: a list of the problems found, `expect` to
add one where a value is not the one wanted, and `report` to print them
(or a line of success) and answer the exit code."""

problems = []


def expect(what, got, wanted):
    if got != wanted:
        problems.append(f"{what}: got {got!r}, expected {wanted!r}")


def report(subject, success):
    """Prints every problem found, or `success`; answers the exit code."""
    for problem in problems:
        print(f"{subject}: {problem}")
    if not problems:
        print(f"{subject}: {success}")
    return 1 if problems else 0
