"""Times json.dumps on the record set that pytext_json_bench wrote.

Usage: pytext_json_bench.py <records.json> <output file> <runs>
Prints the median time in milliseconds and writes json.dumps' text to the
output file, so the caller can check that both writers agree byte for byte.
"""
import json
import statistics
import sys
import time

path, out_path, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
with open(path, encoding="utf-8", errors="surrogatepass") as f:
    data = json.load(f)
times = []
text = ""
for _ in range(runs):
    start = time.perf_counter()
    text = json.dumps(data)
    times.append((time.perf_counter() - start) * 1000.0)
with open(out_path, "w", encoding="ascii") as f:
    f.write(text)
print(f"{statistics.median(times):.3f}")
