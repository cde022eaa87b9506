#!/usr/bin/env python3
"""with_fake.py (tests/services) for the magnet tests, whose routes may also name a cookie
the request must carry: {"cookie": "FTN5K=K1", ...} matches only requests sending that
name=value pair; a route without "cookie" matches as usual. The file-transfer servers of
the tests answer only with the right FTN5K cookie."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "services"))
import qvfake  # noqa: E402
import with_fake  # noqa: E402

_plain_find_route = qvfake.FakeServer._find_route


class _RouteView:
    """What the plain route search reads: the lock and a list of routes."""

    def __init__(self, lock, routes):
        self._lock = lock
        self.routes = routes


def _find_route(self, req):
    jar = req.cookies()

    def carries(route):
        name, _, value = route.get("cookie", "").partition("=")
        return not name or jar.get(name) == value

    with self._lock:
        routes = list(self.routes)
    _, route = _plain_find_route(_RouteView(self._lock, [r for r in routes if carries(r)]), req)
    if route is None:
        return None, None
    return next(i for i, r in enumerate(routes) if r is route), route


qvfake.FakeServer._find_route = _find_route

if __name__ == "__main__":
    sys.exit(with_fake.main())
