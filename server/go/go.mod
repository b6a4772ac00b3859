module velmoratsdk.example/signedlink

go 1.19
