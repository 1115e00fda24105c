-- The browser's preflight before a JSON POST with credentials.
wrk.method = "OPTIONS"
wrk.headers["Origin"] = os.getenv("CORS_BENCH_ORIGIN") or "http://localhost:3021"
wrk.headers["Access-Control-Request-Method"] = "POST"
wrk.headers["Access-Control-Request-Headers"] = "content-type"

local bad = 0
response = function(status)
  if status ~= 204 then bad = bad + 1 end
end

done = function(summary)
  io.write(string.format("unexpected statuses: %d\n", bad))
end
