"""A stand-in for the Playwright package, for the browser driver's own tests (sync_api only)."""
