# Many threads at once, and memory over many calls: the process's peak is
# read in a child process, so that nothing else in the test run counts.
import subprocess
import sys
import textwrap
import threading
import tracemalloc

from conftest import SAMPLE


def test_eight_threads_at_once_give_the_serial_bytes(quillon):
    texts = [SAMPLE[i * 9000:(i + 1) * 9000 + 60000] for i in range(8)]
    expected = [quillon.text_to_database(t, name=f"t{i}", unwrap=i % 2 == 0).data for i, t in enumerate(texts)]
    back = [quillon.database_to_text(d).data for d in expected]
    failures = []
    start = threading.Barrier(8)

    def work(i):
        start.wait()
        for _ in range(20):
            written = quillon.text_to_database(texts[i], name=f"t{i}", unwrap=i % 2 == 0)
            if written.data != expected[i] or quillon.database_to_text(written.data).data != back[i]:
                failures.append(i)
            with quillon.Decoder() as d:
                if d.feed(expected[i]) + d.finish().data != back[i]:
                    failures.append(i)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []


def one_round(quillon, text, database):
    quillon.text_to_database(text, name="x", charset="", unwrap=True)
    quillon.database_to_text(database, lf=True)
    quillon.database_to_text(database[:-500])  # cut short: text and a code
    try:
        quillon.database_to_text(text)
    except quillon.NotADatabase:
        pass
    try:
        quillon.text_to_database(text, name="x", charset="no such set")
    except quillon.UnknownCharset:
        pass
    with quillon.Decoder() as d:
        d.feed(database)
        d.finish()
    e = quillon.Encoder(name="x")  # left to the collector, unfinished
    e.feed(text)


def test_python_memory_is_steady_over_2000_calls(quillon):
    text = SAMPLE[:20000]
    database = quillon.text_to_database(text, name="x").data
    for _ in range(50):
        one_round(quillon, text, database)
    tracemalloc.start()
    try:
        before = tracemalloc.get_traced_memory()[0]
        for _ in range(2000):
            one_round(quillon, text, database)
        after = tracemalloc.get_traced_memory()[0]
    finally:
        tracemalloc.stop()
    assert after - before < 64 * 1024


CHILD = textwrap.dedent("""
    import resource, sys
    sys.path.insert(0, sys.argv[1])
    import quillon
    from test_threads_memory import one_round
    text = open(sys.argv[2], "rb").read()[:20000]
    database = quillon.text_to_database(text, name="x").data
    def peak():
        return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    for _ in range(200):
        one_round(quillon, text, database)
    first = peak()
    for _ in range(2000):
        one_round(quillon, text, database)
    print(first, peak())
""")


def test_the_process_peak_is_steady_over_2000_calls(quillon):
    from conftest import ROOT
    run = subprocess.run([sys.executable, "-c", CHILD, str(ROOT / "python" / "tests"),
                          str(ROOT / "samples" / "alice29.txt")], capture_output=True, text=True, check=True)
    first, last = (int(v) for v in run.stdout.split())
    # In KiB: a leak of 100 bytes a call would pass 1 MiB here.
    assert last - first < 1024, (first, last)
