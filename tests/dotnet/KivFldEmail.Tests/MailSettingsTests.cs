// The e-mail component's settings: environment over file over defaults, and the errors of both.
using KivFld.Testing;

namespace KivFldEmail.Tests;

public sealed class MailSettingsTests : IDisposable
{
    private readonly TemporaryFolder m_folder = new();
    private readonly Dictionary<string, string> m_environment;

    public MailSettingsTests()
    {
        m_environment = new Dictionary<string, string>
        {
            ["HOME"] = m_folder["home"],
            ["XDG_CONFIG_HOME"] = m_folder["config"],
        };
    }

    public void Dispose() => m_folder.Dispose();

    private MailSettings Load() => MailSettings.Load(name => m_environment.GetValueOrDefault(name));

    private string ConfigPath => m_folder["config/kivfld/email.conf"];

    private void WriteConfig(string text) => m_folder.Write("config/kivfld/email.conf", text);

    [Fact]
    public void NothingConfiguredGivesTheDefaultsWithThePickupUnderHome()
    {
        MailSettings settings = Load();
        Assert.Equal("", settings.SmtpUrl);
        Assert.Equal(m_folder["home/.local/state/kivfld/mail-pickup"], settings.PickupFolder);
        Assert.StartsWith("kivfld@", settings.MailFrom, StringComparison.Ordinal);
        Assert.Equal(SmtpTls.Try, settings.SmtpTls);
        Assert.Equal(60, settings.SmtpTimeoutSeconds);
    }

    [Fact]
    public void StateHomeGivesTheDefaultPickupUnderIt()
    {
        m_environment["XDG_STATE_HOME"] = "/var/tmp/state";
        Assert.Equal("/var/tmp/state/kivfld/mail-pickup", Load().PickupFolder);
    }

    [Fact]
    public void NoHomeGivesThePickupInTmp()
    {
        m_environment.Remove("HOME");
        Assert.Matches("^/tmp/kivfld-mail-pickup-[0-9]+$", Load().PickupFolder);
    }

    [Fact]
    public void SettingsFileIsReadForEveryKey()
    {
        WriteConfig(
            "# mail settings\n"
            + "\n"
            + "smtp_url = smtp://mail.example.org:587\n"
            + "smtp_user=robot\n"
            + "  smtp_password =  s3cret=with=equals  \n"
            + "smtp_tls = none\n"
            + "smtp_timeout = 15\r\n"
            + "mail_from = Robot <robot@example.org>\n"
            + "pickup_dir = /srv/pickup\n");
        Assert.Equal(new MailSettings
        {
            SmtpUrl = "smtp://mail.example.org:587",
            SmtpUser = "robot",
            SmtpPassword = "s3cret=with=equals",
            SmtpTls = SmtpTls.None,
            SmtpTimeoutSeconds = 15,
            MailFrom = "Robot <robot@example.org>",
            PickupFolder = "/srv/pickup",
        }, Load());
    }

    [Fact]
    public void EnvironmentWinsOverTheFileEvenWhenEmpty()
    {
        WriteConfig("smtp_url = smtp://file.example.org\nmail_from = file@example.org\n");
        m_environment["KIVFLD_SMTP_URL"] = "";  // forces the pickup folder despite the file
        m_environment["KIVFLD_MAIL_FROM"] = "env@example.org";
        MailSettings settings = Load();
        Assert.Equal("", settings.SmtpUrl);
        Assert.Equal("env@example.org", settings.MailFrom);
    }

    [Fact]
    public void CredentialsWithoutATlsSettingRequireTls()
    {
        m_environment["KIVFLD_SMTP_USER"] = "robot";
        Assert.Equal(SmtpTls.Required, Load().SmtpTls);
        m_environment["KIVFLD_SMTP_TLS"] = "try";
        Assert.Equal(SmtpTls.Try, Load().SmtpTls);
        m_environment.Remove("KIVFLD_SMTP_USER");
        m_environment.Remove("KIVFLD_SMTP_TLS");
        m_environment["KIVFLD_SMTP_URL"] = "smtp://robot:secret@mail.example.org";
        Assert.Equal(SmtpTls.Required, Load().SmtpTls);
    }

    [Fact]
    public void ExplicitConfigPathToAMissingFileThrowsFileNotFound()
    {
        m_environment["KIVFLD_EMAIL_CONFIG"] = "/nonexistent/kivfld/email.conf";
        var error = Assert.Throws<FileNotFoundException>(Load);
        Assert.Equal("The e-mail settings file '/nonexistent/kivfld/email.conf' named by KIVFLD_EMAIL_CONFIG does not exist.",
                     error.Message);
    }

    [Theory]
    [InlineData("unknown key", "smtp_url = smtp://x\nsmtp_ur = y\n", "Unknown e-mail setting 'smtp_ur' in {} line 2.")]
    [InlineData("no equals sign", "# ok\nsmtp_url\n", "Expected key = value in {} line 2.")]
    [InlineData("bad tls value", "smtp_tls = always\n", "smtp_tls from {} must be try, required or none, not 'always'.")]
    [InlineData("bad timeout", "smtp_timeout = 0\n", "smtp_timeout from {} must be a number of seconds from 1 to 3600, not '0'.")]
    [InlineData("timeout too long", "smtp_timeout = 3601\n", "smtp_timeout from {} must be a number of seconds from 1 to 3600, not '3601'.")]
    [InlineData("timeout with garbage", "smtp_timeout = 10s\n", "smtp_timeout from {} must be a number of seconds from 1 to 3600, not '10s'.")]
    public void MalformedFileThrowsNamingFileAndLine(string name, string content, string message)
    {
        _ = name;
        WriteConfig(content);
        var error = Assert.Throws<InvalidOperationException>(Load);
        Assert.Equal(message.Replace("{}", ConfigPath, StringComparison.Ordinal), error.Message);
    }

    [Fact]
    public void BadEnvironmentValueThrowsNamingTheVariable()
    {
        m_environment["KIVFLD_SMTP_TLS"] = "yes";
        var error = Assert.Throws<InvalidOperationException>(Load);
        Assert.Equal("smtp_tls from KIVFLD_SMTP_TLS must be try, required or none, not 'yes'.", error.Message);
    }

    [Theory]
    [InlineData("smtp://robot:hunter2@mail.example.org:587", "smtp://mail.example.org:587")]
    [InlineData("smtp://robot@mail.example.org", "smtp://mail.example.org")]
    [InlineData("smtps://mail.example.org:465", "smtps://mail.example.org:465")]
    [InlineData("smtp://mail.example.org/path@x", "smtp://mail.example.org/path@x")]
    public void UrlIsRedactedOfItsCredentials(string url, string redacted)
    {
        Assert.Equal(redacted, SmtpEndpoint.RedactUrl(url));
    }

    [Theory]
    [InlineData("mail.example.org")]
    [InlineData("http://mail.example.org")]
    [InlineData("smtp://robot:hunter2@mail.example.org/inbox")]
    public void MalformedSmtpUrlIsRefusedWithoutItsPassword(string url)
    {
        var error = Assert.Throws<InvalidOperationException>(
            () => SmtpEndpoint.Parse(new MailSettings { SmtpUrl = url }));
        Assert.EndsWith("is not of the form smtp://host[:port] or smtps://host[:port].", error.Message, StringComparison.Ordinal);
        Assert.DoesNotContain("hunter2", error.Message, StringComparison.Ordinal);
    }
}
