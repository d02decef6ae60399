// The headless runner (being written).
