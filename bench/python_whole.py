"""Whole books through the Python package, beside bench/library_whole (the
C library's own time for the same calls): for each file, the best time of
REPS conversions of the text to a database and of that database back, then
the same book converted by THREADS threads at once against one thread.

    python3 bench/python_whole.py REPS THREADS FILE...
prints, per file:  FILE ENCODE_MS DECODE_MS  and  FILE threads T: X.XXx the books per second of one
(THREADS 0: the times alone).
"""
import sys
import threading
import time

import quillon


def best(reps, call):
    fastest = float("inf")
    for _ in range(reps):
        t0 = time.perf_counter()
        call()
        fastest = min(fastest, time.perf_counter() - t0)
    return fastest * 1000


def books_per_second(threads, text, seconds=2.0):
    done = [0] * threads
    stop = time.perf_counter() + seconds
    start = threading.Barrier(threads + 1)

    def work(i):
        start.wait()
        while time.perf_counter() < stop:
            quillon.text_to_database(text, name="Book")
            done[i] += 1

    workers = [threading.Thread(target=work, args=(i,)) for i in range(threads)]
    for w in workers:
        w.start()
    t0 = time.perf_counter()
    start.wait()
    for w in workers:
        w.join()
    return sum(done) / (time.perf_counter() - t0)


def main():
    if len(sys.argv) < 4:
        sys.exit(f"usage: {sys.argv[0]} REPS THREADS FILE...")
    reps, threads = int(sys.argv[1]), int(sys.argv[2])
    for path in sys.argv[3:]:
        text = open(path, "rb").read()
        database = quillon.text_to_database(text, name="Book").data
        encode = best(reps, lambda: quillon.text_to_database(text, name="Book"))
        decode = best(reps, lambda: quillon.database_to_text(database))
        print(f"{path} {encode:.3f} {decode:.3f}")
        if threads == 0:
            continue
        one = books_per_second(1, text)
        many = books_per_second(threads, text)
        print(f"{path} threads {threads}: {many / one:.2f}x the books per second of one "
              f"({one:.1f} and {many:.1f})")


if __name__ == "__main__":
    main()
