"""The Python side of the runner's bridge to Playwright.

One asyncio event loop, run by a thread that the C++ side starts, owns every
Playwright object. Other threads never touch those objects directly: they hand
a call over with submit_call / submit_get and wait on the returned
concurrent.futures.Future, which the loop completes.
"""

import asyncio
import inspect
import multiprocessing
import sys
import traceback

loop = None


def prepare(venv_python, source_dir):
    global loop
    # Workers started by the binding must run the venv's interpreter; the
    # default would be sys.executable, which in an embedded interpreter is not
    # something that can run a script.
    multiprocessing.set_executable(venv_python)
    if source_dir and source_dir not in sys.path:
        sys.path.insert(0, source_dir)
    # Standard output carries the runner's event stream; a stray print (or
    # code that restores sys.__stdout__) must land on standard error instead.
    sys.stdout = sys.stderr
    sys.__stdout__ = sys.stderr
    loop = asyncio.new_event_loop()


def run_loop():
    asyncio.set_event_loop(loop)
    try:
        loop.run_forever()
    finally:
        _drain()


def _drain():
    # Whatever is still pending when the loop stops is cancelled and given the
    # chance to run its clean-up, so that no coroutine is left half-done; one
    # that ignores its cancellation does not hold the shutdown forever.
    pending = [t for t in asyncio.all_tasks(loop) if not t.done()]
    for task in pending:
        task.cancel()
    if pending:
        loop.run_until_complete(asyncio.wait(pending, timeout=5))
    loop.run_until_complete(loop.shutdown_asyncgens())
    loop.close()
    sys.stderr.flush()


def stop_loop():
    loop.call_soon_threadsafe(loop.stop)


async def _call(target, name, args, kwargs):
    result = getattr(target, name)(*args, **kwargs)
    if inspect.isawaitable(result):
        result = await result
    return result


async def _get(target, name):
    return getattr(target, name)


def submit_call(target, name, args, kwargs):
    """target.name(*args, **kwargs) on the loop, awaited when it is awaitable."""
    return asyncio.run_coroutine_threadsafe(_call(target, name, args, kwargs), loop)


def submit_get(target, name):
    """The attribute target.name, read on the loop."""
    return asyncio.run_coroutine_threadsafe(_get(target, name), loop)


def format_exception(exc):
    return "".join(traceback.format_exception(exc))


async def _start_playwright():
    from playwright.async_api import async_playwright

    return await async_playwright().start()


def submit_start_playwright():
    return asyncio.run_coroutine_threadsafe(_start_playwright(), loop)


def listener(fn):
    # A plain Python function for Playwright's event emitter, which inspects
    # its handlers' signatures; it passes every event argument through.
    return lambda *args: fn(*args)
