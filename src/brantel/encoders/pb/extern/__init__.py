"""Outside encoding libraries, reached under one stable import path."""
