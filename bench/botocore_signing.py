#!/usr/bin/env python3
"""Prints how many signed header sets botocore makes a second: botocore_signing.py SETS. What
varo_signing_bench is measured beside."""

import sys
import time

from botocore.auth import S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

HOST = "objects.example:9000"


def main():
    sets = int(sys.argv[1])
    auth = S3SigV4Auth(Credentials("AKIAIOSFODNN7EXAMPLE",
                                   "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"), "s3", "us-east-1")
    start = time.perf_counter()
    for number in range(sets):
        request = AWSRequest("GET", f"https://{HOST}/photos/2024/image-{number:08}.jpg",
                             {"Host": HOST})
        auth.add_auth(request)
        assert "Authorization" in request.headers
    print(sets / (time.perf_counter() - start))


main()
