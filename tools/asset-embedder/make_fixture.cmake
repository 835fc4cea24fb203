# Writes the embedder's test fixture: a small web client build with awkward names.
# Usage: cmake -DFIXTURE_DIR=<folder> -P make_fixture.cmake
file(REMOVE_RECURSE "${FIXTURE_DIR}")
file(WRITE "${FIXTURE_DIR}/index.html" "<!doctype html><title>fixture</title>
<script type=\"module\" crossorigin src=\"/assets/app-1a2b.js\"></script>\n")
file(WRITE "${FIXTURE_DIR}/sw.js" "self.addEventListener('fetch', () => {})\n")
file(WRITE "${FIXTURE_DIR}/assets/app-1a2b.js" "console.log('app')\n")
file(WRITE "${FIXTURE_DIR}/assets/app-1a2b.css" "p { color: red }\n")
file(WRITE "${FIXTURE_DIR}/assets/deeper/chunk.js" "export {}\n")
file(WRITE "${FIXTURE_DIR}/assets/open.worker-9z.js" "onmessage = () => {}\n")
file(WRITE "${FIXTURE_DIR}/empty.txt" "")
file(WRITE "${FIXTURE_DIR}/odd \"name\" 'q' ? \\ é.txt" "odd\n")
file(WRITE "${FIXTURE_DIR}/nested/folder/data.json" "{\"a\": 1}\n")
