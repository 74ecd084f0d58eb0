"""Runs this folder's tests with pytest; exits 77 (skipped) where pytest is not installed."""
import sys

try:
    import pytest
except ImportError:
    print("pytest is not installed for " + sys.executable + ": the Python tests are skipped")
    sys.exit(77)

sys.exit(pytest.main(["-q", "-p", "no:cacheprovider"] + sys.argv[1:]))
