// Prints how many signed header sets aws4 makes a second: aws4_signing.js SETS. What
// varo_signing_bench is measured beside.
"use strict";

const aws4 = require("aws4");

const credentials = {
  accessKeyId: "AKIAIOSFODNN7EXAMPLE",
  secretAccessKey: "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
};
const sets = Number(process.argv[2]);
const start = process.hrtime.bigint();
for (let number = 0; number < sets; ++number) {
  const request = {
    host: "objects.example:9000",
    path: `/photos/2024/image-${String(number).padStart(8, "0")}.jpg`,
    service: "s3",
    region: "us-east-1",
  };
  aws4.sign(request, credentials);
  if (!request.headers.Authorization) throw new Error("no signature");
}
const seconds = Number(process.hrtime.bigint() - start) / 1e9;
console.log(sets / seconds);
