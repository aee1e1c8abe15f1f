// Reads a HAR document on standard input and checks it against the HAR 1.2 schema with
// har-validator. Exit 0 and "valid" when it conforms; exit 1 with the schema errors otherwise.
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const validate = require("har-validator");

let text = "";
process.stdin.setEncoding("utf8");
for await (const piece of process.stdin) text += piece;

try {
  await validate.har(JSON.parse(text));
  console.log("valid");
} catch (error) {
  console.error(JSON.stringify(error.errors ?? String(error), null, 2));
  process.exit(1);
}
