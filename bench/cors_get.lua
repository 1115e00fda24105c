-- An allowed cross-origin listing.
wrk.method = "GET"
wrk.headers["Origin"] = os.getenv("CORS_BENCH_ORIGIN") or "http://localhost:3021"

local bad = 0
response = function(status)
  if status ~= 200 then bad = bad + 1 end
end

done = function(summary)
  io.write(string.format("unexpected statuses: %d\n", bad))
end
