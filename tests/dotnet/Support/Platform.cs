// The tests run the Debian tools of the test environment (python3, zip, unzip, gpsfake).
[assembly: System.Runtime.Versioning.UnsupportedOSPlatform("windows")]
