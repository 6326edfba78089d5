-- wrk script for the API load test: GET /api/status, then percentiles in milliseconds,
-- requests per second and every kind of error.
wrk.method = "GET"
wrk.path = "/api/status"

done = function(summary, latency, requests)
  io.write("------------------------------\n")
  for _, p in ipairs({50, 90, 99, 99.9}) do
    io.write(string.format("latency p%-5g %8.3f ms\n", p, latency:percentile(p) / 1000))
  end
  io.write(string.format("latency max    %8.3f ms\n", latency.max / 1000))
  io.write(string.format("requests/s     %8.0f\n", summary.requests / (summary.duration / 1e6)))
  local e = summary.errors
  io.write(string.format("errors         connect %d, read %d, write %d, non-2xx %d, timeout %d\n",
                         e.connect, e.read, e.write, e.status, e.timeout))
end
